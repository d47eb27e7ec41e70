/*
 * Checks at launch whether this build and this computer can do their work, and describes each
 * problem with a summary for the user and a remedy. run gathers the local facts: the compiled-in
 * info dictionary, the Flatpak info file when present, and the executable and home paths. It then
 * awaits the sound-server probe, has problems() run the checks in a fixed order, and logs the
 * result. Each check is a pure function of those facts, so withSoundServer can redo only the
 * sound-server check and keep the rest.
 */
#include "VelmoraCaptureCore/app/LaunchPreflight.h"

#include "Platform/BundleInfo.h"
#include "Platform/Log.h"
#include "Platform/PulseConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <QTimer>

#include <QCoroFuture>

#include <atomic>
#include <memory>
#include <thread>

namespace velmora {

using Case = LaunchPreflight::ProblemCode::Case;
using Problem = LaunchPreflight::Problem;

namespace {

const QString updateSummary = QStringLiteral("This build can't receive updates.");
const QString buildInformation = QStringLiteral("the application information compiled into this build");
const QString keyTool = QStringLiteral("scripts/update-signing-key");

std::optional<QString> textEntry(const QVariantMap &info, const QString &key)
{
    // Only a string-typed entry counts; a missing key or an entry of another type gives none,
    // which callers treat as missing.
    const auto it = info.constFind(key);
    if (it == info.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

Problem usageDescriptionProblem(const QString &key)
{
    // Named in words: the key's own name means nothing to whoever reads the problem.
    const QString entry = key == LaunchPreflight::microphoneUsageKey
        ? QStringLiteral("The microphone's usage description")
        : QStringLiteral("The system audio's usage description");
    // The code carries the key, so the two missing descriptions stay two separate problems. None
    // of them is fixable by the provider.
    return { { Case::missingUsageDescription, key },
        QStringLiteral("This build can't ask for permission to record audio."),
        entry + QStringLiteral(" is missing from ") + buildInformation
            + QStringLiteral(". It can't be supplied as a build setting: the build fills only the version, the "
                             "service addresses and the update entries. Add it to Platform/BundleInfo.cpp."),
        false };
}

// The group and key of a desktop-entry style file, as Flatpak writes /.flatpak-info.
std::optional<QStringList> keyFileList(const QByteArray &text, const QByteArray &group, const QByteArray &key)
{
    bool inGroup = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // A header switches the group, so only lines between "[group]" and the next header are
            // searched.
            inGroup = line == '[' + group + ']';
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        // Lines without '=' or with another key are skipped; the first line with the key decides,
        // even when its value is empty.
        if (equals < 0 || line.left(equals).trimmed() != key)
            continue;
        QStringList values;
        // For example, "sockets=x11;pulseaudio;" gives ["x11","pulseaudio"]; empty items, such as
        // the one after a trailing ';', are dropped.
        for (const QByteArray &value : line.mid(equals + 1).split(';')) {
            if (!value.trimmed().isEmpty())
                values.append(QString::fromUtf8(value.trimmed()));
        }
        return values;
    }
    // None when the group or the key never appears.
    return std::nullopt;
}

} // namespace

QList<Problem> LaunchPreflight::problems(const Facts &facts)
{
    QList<Problem> result;
    // Each of the two entries is checked separately, and each missing or empty one adds its own
    // problem.
    for (const QString &key : { audioCaptureUsageKey, microphoneUsageKey }) {
        const auto text = textEntry(facts.info, key);
        if (!text || text->isEmpty())
            result.append(usageDescriptionProblem(key));
    }
    const auto agent = facts.info.constFind(agentKey);
    // The tray-agent entry must be a bool set to true; a missing entry or an entry of another type
    // counts as a visible dock icon.
    if (agent == facts.info.constEnd() || agent->typeId() != QMetaType::Bool || !agent->toBool())
        result.append({ { Case::dockIconVisible, {} }, QStringLiteral("This build shows a taskbar icon and app menu."),
            QStringLiteral("Set the tray-agent entry to true in ") + buildInformation
                + QStringLiteral(" (Platform/BundleInfo.cpp), so that it runs as a tray application."),
            false });
    result.append(audioInputProblems(facts.flatpakInfo));
    const auto feedURL = textEntry(facts.info, BundleInfo::updateFeedURLKey);
    const auto publicKey = textEntry(facts.info, BundleInfo::updatePublicKeyKey);
    result.append(updateKeyProblems(feedURL, publicKey));
    // Only a build that points its users at new versions from a feed cares where it runs from; one that
    // takes its updates from the system's packages may be started from anywhere (scripts/run does).
    if (updatesFromFeed(feedURL, publicKey))
        result.append(installLocationProblems(facts.executablePath, facts.homePath));
    result.append(soundServerProblems(facts.soundServer));
    return result;
}

QList<Problem> LaunchPreflight::updateKeyProblems(
    const std::optional<QString> &feedURL, const std::optional<QString> &publicKey)
{
    QList<Problem> result;
    const bool feedMissing = !feedURL || feedURL->isEmpty();
    const bool keyMissing = !publicKey || publicKey->isEmpty();
    // A build with neither entry takes its updates from the system's packages.
    if (feedMissing != keyMissing) {
        const QString missing = feedMissing ? BundleInfo::updateFeedURLKey : BundleInfo::updatePublicKeyKey;
        result.append({ { Case::missingUpdateKeys, {} }, updateSummary,
            missing + QStringLiteral(" missing from ") + buildInformation
                + QStringLiteral(". Like the usage descriptions, it isn't read from the environment at run time: "
                                 "configure the build with both VELMORA_UPDATE_FEED_URL and "
                                 "VELMORA_UPDATE_PUBLIC_KEY, or with neither. ")
                + keyTool + QStringLiteral(" makes the signing key pair and prints the public key."),
            false });
    }
    // This check runs apart from the one above, so a placeholder key gives its own problem even
    // when both entries are set.
    if (publicKey && *publicKey == BundleInfo::updatePublicKeyPlaceholder) {
        result.append({ { Case::placeholderUpdateKey, {} }, updateSummary,
            BundleInfo::updatePublicKeyKey
                + QStringLiteral(" is still the placeholder, so every update will fail signature verification. Run ")
                + keyTool + QStringLiteral(" and pass the public key it prints as VELMORA_UPDATE_PUBLIC_KEY."),
            false });
    }
    return result;
}

bool LaunchPreflight::updatesFromFeed(const std::optional<QString> &feedURL, const std::optional<QString> &publicKey)
{
    // Either entry being set counts, so a build with only one set is checked for its location as
    // well as reported by updateKeyProblems.
    return (feedURL && !feedURL->isEmpty()) || (publicKey && !publicKey->isEmpty());
}

QList<Problem> LaunchPreflight::installLocationProblems(const QString &executablePath, const QString &homePath)
{
    // cleanPath resolves "..", so "/opt/../home/u/app" is not taken as installed under /opt.
    const QString path = QDir::cleanPath(executablePath);
    QStringList folders { QStringLiteral("/usr"), QStringLiteral("/usr/local"), QStringLiteral("/opt") };
    if (!homePath.isEmpty())
        folders.append(QDir::cleanPath(homePath) + QStringLiteral("/.local"));
    for (const QString &folder : folders) {
        // The trailing '/' keeps "/optional/app" from matching "/opt"; ~/.local is tried only when
        // the home path is known.
        if (path.startsWith(folder + QLatin1Char('/'), Qt::CaseSensitive))
            return {};
    }
    return { { { Case::outsideApplications, {} },
        QStringLiteral("Velmora Capture isn't installed, so updates might not reach this copy."),
        QStringLiteral("Quit Velmora Capture, install it with your system's package manager (into /usr or /opt) or "
                       "into ~/.local, and start it from there. A copy started from Downloads or from an unpacked "
                       "archive is never replaced by an update, and nothing says so: it just stays on the version "
                       "you first downloaded."),
        true } };
}

QList<Problem> LaunchPreflight::audioInputProblems(const std::optional<QByteArray> &flatpakInfo)
{
    // Outside a Flatpak, no sandbox applies, so nothing is checked.
    if (!flatpakInfo)
        return {};
    const auto sockets = keyFileList(*flatpakInfo, "Context", "sockets");
    // A missing Context group or sockets key counts as no sound access.
    if (sockets && sockets->contains(QStringLiteral("pulseaudio")))
        return {};
    return { { { Case::missingAudioInputEntitlement, {} }, QStringLiteral("This build can't record your voice."),
        QStringLiteral("The Flatpak sandbox keeps Velmora from this computer's sound system, so every recording "
                       "stays silent. Grant access in the manifest with --socket=pulseaudio, or run: flatpak "
                       "override --user --socket=pulseaudio co.velmora.VelmoraCapture"),
        false } };
}

QList<Problem> LaunchPreflight::soundServerProblems(const SoundServer &server)
{
    // The server must both answer and give the default output a monitor source; failing either one
    // yields the same problem code with a different remedy.
    if (server.answered && server.defaultOutputHasMonitor)
        return {};
    // Said for the clinician who meets it; the names at the end are for whoever looks after the computer.
    const QString remedy = !server.answered
        ? QStringLiteral("Velmora can't reach this computer's sound system. Log out and back in; if that doesn't "
                         "help, whoever looks after this computer can check that PulseAudio or PipeWire is running.")
        : QStringLiteral("Velmora records the other participant from what this computer plays, and it can't record "
                         "from the sound output chosen now. In Sound settings, choose the speakers or headset you "
                         "use for calls.");
    return { { { Case::systemTooOld, {} }, QStringLiteral("This computer can't record the other participant."), remedy,
        false } };
}

bool LaunchPreflight::isSoundServerProblem(const Problem &problem)
{
    return problem.code.kind == Case::systemTooOld;
}

QList<Problem> LaunchPreflight::withSoundServer(const QList<Problem> &problems, const SoundServer &server)
{
    QList<Problem> result;
    for (const Problem &problem : problems) {
        if (!isSoundServerProblem(problem))
            result.append(problem);
    }
    // The last check, so its problem stays last.
    result.append(soundServerProblems(server));
    return result;
}

void LaunchPreflight::log(const QList<Problem> &problems)
{
    for (const Problem &problem : problems) {
        const QString line = QStringLiteral("Preflight: ") + problem.summary + QStringLiteral(" — ") + problem.remedy;
        // Problems the provider can fix are logged as info; the rest are logged as critical.
        if (problem.isProviderFixable)
            qCInfo(lcLaunchPreflight).noquote() << line;
        else
            qCCritical(lcLaunchPreflight).noquote() << line;
    }
}

LaunchPreflight::Facts LaunchPreflight::localFacts()
{
    Facts facts;
    facts.info = BundleInfo::infoDictionary();
    QFile flatpakInfo(flatpakInfoPath);
    if (flatpakInfo.exists()) {
        // Unreadable inside a sandbox counts as the socket missing.
        facts.flatpakInfo = flatpakInfo.open(QIODevice::ReadOnly) ? flatpakInfo.read(64 * 1024) : QByteArray();
    }
    facts.executablePath = QCoreApplication::applicationFilePath();
    facts.homePath = QDir::homePath();
    return facts;
}

QCoro::Task<LaunchPreflight::SoundServer> LaunchPreflight::probeSoundServer(std::chrono::milliseconds timeout)
{
    // Whichever comes first settles the answer: the probe, or the deadline on the caller's thread. A
    // server that accepted the connection and then hangs keeps only the probe's own thread waiting
    // (detached, so it never holds up the exit the way a pool thread would).
    struct Settle
    {
        QPromise<SoundServer> promise;
        std::atomic<bool> done = false;
        void finish(SoundServer answer)
        {
            // exchange lets only the first caller settle the promise; whichever of the thread and
            // the timer comes second does nothing.
            if (done.exchange(true))
                return;
            promise.addResult(answer);
            promise.finish();
        }
    };
    // Shared by the thread, the timer and this frame, so the promise lives until the last of them
    // lets go.
    auto settle = std::make_shared<Settle>();
    settle->promise.start();
    QFuture<SoundServer> future = settle->promise.future();
    std::thread([settle, timeout] {
        SoundServer answer;
        try {
            PulseConnection connection;
            connection.connect(timeout);
            const PulseServerInfo info = connection.serverInfo();
            // Set only after serverInfo returns; a throw from connect or serverInfo leaves
            // answered false.
            answer.answered = true;
            if (!info.defaultSinkName.isEmpty()) {
                // A monitor counts only when the default sink is found, names a monitor source,
                // and that source exists.
                if (const auto sink = connection.sinkByName(info.defaultSinkName))
                    answer.defaultOutputHasMonitor
                        = !sink->monitorSourceName.isEmpty() && connection.sourceByName(sink->monitorSourceName);
            }
        } catch (const std::exception &error) {
            qCInfo(lcLaunchPreflight) << "The sound server did not answer:" << error.what();
        }
        settle->finish(answer);
    }).detach();
    // The deadline comes 500 ms after the probe's own connect timeout (for example, 2000 ms gives
    // 2500 ms) and settles with a default SoundServer, which counts as not answered.
    QTimer::singleShot(timeout + std::chrono::milliseconds(500), [settle] { settle->finish({}); });
    co_return co_await future;
}

QCoro::Task<QList<Problem>> LaunchPreflight::run()
{
    Facts facts = localFacts();
    // The other facts are gathered first, and only the sound-server probe is awaited.
    facts.soundServer = co_await probeSoundServer();
    QList<Problem> found = problems(facts);
    log(found);
    co_return found;
}

} // namespace velmora
