#pragma once

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "support/Coro.h"
#include "support/Services.h"
#include "support/TemporaryDataHome.h"
#include "support/TonePlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::test {

inline const QString micFeed = QStringLiteral("mic-feed");
inline const QString speakers = QStringLiteral("speakers");
inline constexpr auto clinician = "clinician@example.test";
inline constexpr auto password = "pw-for-tests";

/// A mono or multi-channel WAV file read back whole; the first channel is analysed.
struct Sound
{
    SF_INFO info {};
    std::vector<float> samples;

    double seconds() const { return info.samplerate ? double(info.frames) / info.samplerate : 0.0; }
    /// Amplitude of frequency over [from, to) seconds of the first channel (a sine of amplitude a gives
    /// about a).
    double amplitude(double frequency, double from, double to) const
    {
        const auto a = std::max<int64_t>(0, int64_t(from * info.samplerate));
        const auto b = std::min<int64_t>(info.frames, int64_t(to * info.samplerate));
        if (b <= a)
            return 0.0;
        double re = 0, im = 0;
        for (int64_t f = a; f < b; ++f) {
            const double x = samples[size_t(f) * size_t(info.channels)];
            const double phase = 2.0 * M_PI * frequency * double(f) / info.samplerate;
            re += x * std::cos(phase);
            im += x * std::sin(phase);
        }
        return 2.0 * std::hypot(re, im) / double(b - a);
    }

    /// The strongest amplitude within 3 % of frequency: a source whose measured rate was corrected is
    /// mixed a little off its pitch.
    double bandAmplitude(double frequency, double from, double to) const
    {
        double strongest = 0.0;
        for (double f = frequency * 0.97; f <= frequency * 1.03; f += 0.5)
            strongest = std::max(strongest, amplitude(f, from, to));
        return strongest;
    }

    static std::optional<Sound> read(const QString &path)
    {
        Sound sound;
        SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &sound.info);
        if (!file)
            return std::nullopt;
        sound.samples.resize(size_t(sound.info.frames) * size_t(sound.info.channels));
        const sf_count_t read = sf_readf_float(file, sound.samples.data(), sound.info.frames);
        sf_close(file);
        if (read != sound.info.frames)
            return std::nullopt;
        return sound;
    }
};

/// A sine of amplitude 0.5 played into a sink of the test audio server in real time, until it ends or the
/// player is destroyed.

/// The application model made as the application makes it, on the test audio server, the private buses
/// and keychain and the service emulator, with a recordings folder of its own.
class AppModelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        ASSERT_TRUE(emulator.isListening());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        KeychainTokenStore().clear();
    }

    void TearDown() override
    {
        close();
        KeychainTokenStore().clear();
    }

    AppModel::Configuration configuration() const
    {
        AppModel::Configuration configuration;
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.recordingsFolder = folder;
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        configuration.preflightProblems = QList<LaunchPreflight::Problem> {};
        return configuration;
    }

    AppModel &launch(std::optional<AppModel::Configuration> with = std::nullopt)
    {
        model = AppModel::make(with ? *with : configuration());
        reported = std::make_unique<IssueReporter::Stream>(model->issues().subscribe());
        return *model;
    }

    /// Ends the model once its session restore, which reads the keychain on a worker thread, is done.
    void close()
    {
        if (model)
            waitUntil([&] { return model->session().isRestored(); });
        reported.reset();
        model.reset();
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    void signIn()
    {
        ASSERT_TRUE(waitUntil([&] { return model->session().isRestored(); }));
        runSync(model->session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
        ASSERT_TRUE(model->session().isSignedIn());
    }

    std::vector<CaptureIssue> takeIssues()
    {
        std::vector<CaptureIssue> issues;
        while (auto issue = reported->tryReceive())
            issues.push_back(*issue);
        return issues;
    }

    /// The body of each registration the service received, oldest first.
    std::vector<nlohmann::json> registrations() const
    {
        std::vector<nlohmann::json> bodies;
        for (const auto &request : emulator.requests())
            if (request.route == QLatin1String("recordings/from-storage"))
                bodies.push_back(request.bodyJSON());
        return bodies;
    }

    std::optional<Recording> stored(const QUuid &id) const
    {
        for (const Recording &recording : model->store().all())
            if (recording.id == id)
                return recording;
        return std::nullopt;
    }

    TemporaryDataHome home;
    QString folder = home.path(QStringLiteral("Visits/Recordings"));
    emulator::ServiceEmulator emulator;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<IssueReporter::Stream> reported;
};

} // namespace velmora::test
