#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace velmora {

/// Once per launch: checks that the build and the place it runs from can do their job. Every failed
/// check becomes a Problem; nothing here stops the application. The checks are pure functions over
/// Facts; run() gathers the facts of this process and logs what it finds.
class LaunchPreflight
{
public:
    LaunchPreflight() = delete;

    struct ProblemCode
    {
        enum class Case {
            missingUsageDescription,
            dockIconVisible,
            missingAudioInputEntitlement,
            missingUpdateKeys,
            placeholderUpdateKey,
            outsideApplications,
            systemTooOld,
        };
        Case kind = Case::missingUsageDescription;
        /// missingUsageDescription only: the missing bundle key.
        QString key;

        bool operator==(const ProblemCode &other) const
        {
            return kind == other.kind && (kind != Case::missingUsageDescription || key == other.key);
        }
        /// The case, plus the key for the case that carries one.
        friend size_t qHash(const ProblemCode &code, size_t seed = 0)
        {
            return code.kind == Case::missingUsageDescription ? qHashMulti(seed, int(code.kind), code.key)
                                                              : qHashMulti(seed, int(code.kind));
        }
    };

    struct Problem
    {
        ProblemCode code;
        QString summary;
        QString remedy;
        /// True when the person using the application can fix it, false when only a corrected build can.
        bool isProviderFixable = false;

        bool operator==(const Problem &) const = default;
    };

    /// What the sound server answered.
    struct SoundServer
    {
        /// It answered as a PulseAudio-compatible server.
        bool answered = false;
        /// Its default output has a monitor source to record the other participant from.
        bool defaultOutputHasMonitor = false;
    };

    struct Facts
    {
        QVariantMap info;
        /// The contents of /.flatpak-info; absent outside a Flatpak sandbox, empty when unreadable.
        std::optional<QByteArray> flatpakInfo;
        QString executablePath;
        QString homePath;
        SoundServer soundServer;
    };

    static inline const QString flatpakInfoPath = QStringLiteral("/.flatpak-info");
    static inline const QString audioCaptureUsageKey = QStringLiteral("NSAudioCaptureUsageDescription");
    static inline const QString microphoneUsageKey = QStringLiteral("NSMicrophoneUsageDescription");
    static inline const QString agentKey = QStringLiteral("LSUIElement");

    /// Every check, in order; the install location only for a build that updates from a feed.
    static QList<Problem> problems(const Facts &facts);
    /// Checks 5 and 6. Both entries absent or empty: updates come from the system's packages, no problem.
    static QList<Problem> updateKeyProblems(
        const std::optional<QString> &feedURL, const std::optional<QString> &publicKey);
    /// True when the build was given either update entry: it learns of new versions from a feed rather
    /// than from the system's packages. The install location is checked only then.
    static bool updatesFromFeed(const std::optional<QString> &feedURL, const std::optional<QString> &publicKey);
    /// Check 7: the standardised executable path lies below /usr/, /usr/local/, /opt/ or ~/.local/.
    static QList<Problem> installLocationProblems(const QString &executablePath, const QString &homePath);
    /// Check 4: inside a Flatpak sandbox, the granted sockets must include pulseaudio.
    static QList<Problem> audioInputProblems(const std::optional<QByteArray> &flatpakInfo);
    /// Check 8.
    static QList<Problem> soundServerProblems(const SoundServer &server);
    /// Whether the problem is check 8's, the one that depends on what the sound server answers.
    static bool isSoundServerProblem(const Problem &problem);
    /// problems with check 8 made again on what server answered now; the others stay as they are.
    static QList<Problem> withSoundServer(const QList<Problem> &problems, const SoundServer &server);

    /// Writes each problem as one log line: info when the user can fix it, critical otherwise.
    static void log(const QList<Problem> &problems);

    /// The facts that cost no waiting: the compiled-in bundle information, /.flatpak-info (a file of a
    /// few hundred bytes, present only inside a sandbox), the executable's path and the home folder.
    /// The sound server is left unanswered.
    static Facts localFacts();
    /// Asks the sound server on a thread of its own; resumes on the caller's thread. A server that does
    /// not answer within timeout counts as not answering.
    static QCoro::Task<SoundServer> probeSoundServer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Gathers the facts (the sound server without blocking the calling thread), runs every check,
    /// logs and returns the problems in check order.
    static QCoro::Task<QList<Problem>> run();
};

} // namespace velmora
