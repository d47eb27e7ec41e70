#pragma once

#include "VelmoraCaptureCore/model/Recording.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

namespace velmora {

class IssueReporter;
class MixRunner;
class RecordingStoring;
class StrandedAudioAudit;

/// Finds the recordings a previous run left capturing or mixing and repairs them: those that cannot be
/// mixed again are marked as needing attention, the others are mixed again one at a time. Nothing
/// recorded is deleted except the source files a good re-mix no longer needs. GUI thread.
class InterruptedVisitRecovery
{
public:
    static inline const QString unfinishedReason
        = QStringLiteral("the app closed before this visit finished processing");
    static inline const QString noAudioReason = QStringLiteral("no audio was captured at all");
    static inline const QString notCombinedReason
        = QStringLiteral("the recorded audio could not be combined into one file");
    static inline const QString remixFailedMessage
        = QStringLiteral("A visit interrupted last time could not be re-processed. The raw files were kept.");
    static inline const QString remixNotSavedMessage = QStringLiteral(
        "A visit interrupted last time was re-processed, but could not be saved. The raw files were kept.");
    /// Seconds one re-mix may take.
    static constexpr double remixTimeout = 300.0;
    static constexpr double qualityTolerance = 2.0;

    struct FirstPass
    {
        /// The recordings to mix again, in store order, unchanged.
        std::vector<Recording> queue;
        /// How many were marked as needing attention.
        int marked = 0;
    };

    /// Marks each interrupted recording that cannot be mixed again and reports one issue counting them for
    /// each account they belong to, with that account.
    /// Does no audio work: at most one existence test per source file.
    static FirstPass firstPass(RecordingStoring &store, const IssueReporter &issues);
    /// The summary issue's message for count marked recordings.
    static QString summaryMessage(int count);

    struct Remix
    {
        RecordingStoring &store;
        const IssueReporter &issues;
        /// The recordings folder, exactly as the store was given it.
        QString directory;
        /// MixRunner::shared() when null.
        MixRunner *runner = nullptr;
        double timeout = remixTimeout;
        /// Holds the new mixed file out of the audit's scans until it is stored; may be null.
        StrandedAudioAudit *audit = nullptr;
        /// The wall clock the mixed file's name is stamped from; the system clock when empty.
        std::function<QDateTime()> clock;
    };

    /// Mixes recording again under a new name of its own (never replacing a file) and stores it awaiting
    /// upload, or marks it as needing attention with its sources kept. When the store cannot save the mixed
    /// recording, the new file goes and the sources and the stored entry stay as they were, for the next
    /// launch to mix again. A recording discarded meanwhile is left discarded. Throws nothing.
    static QCoro::Task<> remix(Recording recording, Remix with);
};

} // namespace velmora
