// The application model in a process of its own, for tests that kill it: it records a visit on the audio
// server's default devices and is killed, by its parent or by itself, at the step the mode names. The
// "recover" mode launches the model once more and says whether the launch found everything again.
//
//   visit-child capture|mix|index <recordings folder> <api base URL> [index rewrites before the kill]
//   visit-child recover <recordings folder> <api base URL>

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/service/SignOutRecord.h"

#include "Platform/StorageLocations.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTcpSocket>
#include <QTimer>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace velmora;

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

/// Kills this process as soon as a staged mix appears in the mixing folder. Runs on the GUI thread once
/// the recorder waits for its mix, and holds that thread: the mix's commit, which the GUI thread starts,
/// cannot run first.
void killWhenStaged()
{
    const QString mixing = StorageLocations::mixingFolderURL();
    for (int waited = 0; waited < 60000; ++waited) {
        if (!QDir(mixing).entryList(QDir::Files | QDir::Hidden).isEmpty())
            ::kill(::getpid(), SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    say("missed");
}

/// Frames of a readable WAV file; -1 when it cannot be read.
int64_t readableFrames(const QString &path)
{
    SF_INFO info {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return -1;
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return read == info.frames ? info.frames : -1;
}

/// After the launch's recovery: every recording either mixed again into a readable file or kept for the
/// user with its audio; no staged mix left. Prints one line and answers the exit code.
int check(AppModel &model)
{
    if (!QDir(StorageLocations::mixingFolderURL()).entryList(QDir::Files | QDir::Hidden).isEmpty()) {
        say("lost: a staged mix was left");
        return 1;
    }
    for (const QString &name : QDir(model.recordingsDirectory()).entryList(QDir::Files)) {
        if (name.startsWith(u"recordings.json.unreadable")) {
            say("lost: the index could not be read");
            return 1;
        }
    }
    for (const Recording &recording : model.store().all()) {
        if (recording.state.is(Recording::State::Case::awaitingUpload)) {
            if (!recording.mixed || readableFrames(recording.mixed->url.toLocalFile()) <= 0) {
                say("lost: a re-mixed visit has no readable mix");
                return 1;
            }
        } else if (recording.state.is(Recording::State::Case::needsAttention)) {
            for (const SourceTrack &track : recording.sources) {
                const bool carriesAudio = !track.outcome || track.outcome->framesWritten != 0;
                if (carriesAudio && readableFrames(track.url.toLocalFile()) < 0) {
                    say("lost: a kept visit's source cannot be read");
                    return 1;
                }
            }
        } else {
            say("lost: a visit was left capturing or mixing");
            return 1;
        }
    }
    say("ok");
    return 0;
}

bool serviceListens(const QUrl &api)
{
    QTcpSocket socket;
    socket.connectToHost(api.host(), quint16(api.port(80)));
    return socket.waitForConnected(5000);
}

const QString clinician = QStringLiteral("clinician@example.test");

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Velmora"));
    QGuiApplication::setApplicationName(QStringLiteral("VelmoraCapture"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4)
        return 2;
    const QString mode = arguments.at(1);
    AppModel::Configuration configuration;
    configuration.recordingsFolder = arguments.at(2);
    configuration.apiBase = QUrl(arguments.at(3));
    configuration.startsCrashReporting = false;
    configuration.watchesCalls = false;
    configuration.preflightProblems = QList<LaunchPreflight::Problem> {};
    // A visit is recorded only under a signed-in account: the one the test's fixture gives the emulator.
    // Where nothing listens at the service's address, a sign-in an earlier run left stands in for it.
    const bool listens = serviceListens(configuration.apiBase);
    if (!listens && mode != QLatin1String("recover") && !KeychainStore::read(KeychainStore::Key::accessToken)) {
        KeychainStore::write(QStringLiteral("earlier-access"), KeychainStore::Key::accessToken);
        KeychainStore::write(QStringLiteral("earlier-refresh"), KeychainStore::Key::refreshToken);
        KeychainStore::write(clinician, KeychainStore::Key::account);
        // Nor did a sign-out follow it, whatever another test left in the settings.
        SignOutRecord({}, QDir(configuration.recordingsFolder).filePath(SignOutRecord::secondFileName)).clear();
    }
    std::unique_ptr<AppModel> model = AppModel::make(configuration);

    if (mode == QLatin1String("recover")) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!model->store().interrupted().empty() || !model->session().isRestored())
                return;
            poll.stop();
            QCoreApplication::exit(check(*model));
        });
        poll.start(20);
        return app.exec();
    }

    const int rewritesBeforeKill = arguments.size() > 4 ? arguments.at(4).toInt() : 1;
    Recorder &recorder = model->recorder();
    bool started = false;
    std::function<void()> afterStart;
    QObject::connect(&recorder, &Recorder::stateChanged, [&] {
        if (recorder.state().is(Recorder::State::Case::capturing)) {
            say("capturing");
            if (!std::exchange(started, true) && afterStart)
                afterStart();
        } else if (recorder.state().is(Recorder::State::Case::idle)) {
            say("missed"); // the step to be killed at went by
        }
    });
    [](AppModel &model, bool listens) -> QCoro::Task<> {
        co_await model.session().restore();
        if (listens && !model.session().isSignedIn())
            co_await model.session().signIn(clinician, QStringLiteral("pw-for-tests"));
        co_await model.startVisit(CaptureMode::visit);
    }(*model, listens);

    if (mode == QLatin1String("mix")) {
        afterStart = [&] {
            QTimer::singleShot(3000, [&] {
                QObject::connect(&recorder, &Recorder::stateChanged, [&] {
                    if (recorder.state().is(Recorder::State::Case::mixing))
                        QTimer::singleShot(0, killWhenStaged);
                });
                say("stopping");
                [](AppModel &model) -> QCoro::Task<> { co_await model.stopVisit(); }(*model);
            });
        };
    } else if (mode == QLatin1String("index")) {
        afterStart = [&] {
            QTimer::singleShot(2000, [&] {
                auto remaining = std::make_shared<std::atomic<int>>(rewritesBeforeKill);
                model->delivery().store().setBeforeReplace([remaining](const QString &) {
                    if (--*remaining <= 0)
                        ::kill(::getpid(), SIGKILL);
                });
                say("stopping");
                // Each pause and resume rewrites the index; the stop rewrites it once more before the mix.
                for (int i = 1; i < rewritesBeforeKill; ++i)
                    (i % 2 == 1) ? recorder.pause() : recorder.resume();
                [](AppModel &model) -> QCoro::Task<> { co_await model.stopVisit(); }(*model);
            });
        };
    }
    return app.exec();
}
