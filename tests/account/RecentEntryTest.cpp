/*
 * Tests for RecentEntry, the list row built either from a local Recording or from a service
 * RecordingSummary. A local row takes its label from the recording state and retry history, its
 * duration from the capture span minus pauses, and its detail from an attention reason or suspect
 * quality reasons. A service row takes its label from the held reason, processing step, status and
 * notes count. Further cases cover strict date parsing, merging a local row with its service
 * counterpart, the sort order the feed uses, and the capture fault text. The helpers at the top
 * build the recordings and summaries these cases vary.
 */
#include "VelmoraCaptureCore/service/RecentEntry.h"

#include "tests/model/RecordingFixtures.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {

using Case = Recording::State::Case;

// Starts from the delivered-visit fixture and clears its delivery error and pauses, so each case
// sees only the state it passes plus whatever it sets afterwards.
Recording finished(Recording::State state)
{
    Recording recording = test::deliveredOnceVisit();
    recording.state = std::move(state);
    recording.lastDeliveryError.reset();
    recording.pauses.reset();
    return recording;
}

// Quality with the suspect verdict and the given reasons, which local and combined rows show as
// their detail.
CaptureQuality suspect(QStringList reasons)
{
    CaptureQuality quality;
    quality.verdict = CaptureQuality::Verdict::suspect;
    quality.reasons = std::move(reasons);
    return quality;
}

// Summary with only id and status set; a step, when given, becomes processing_progress so the
// step-driven labels can be tested.
API::RecordingSummary summary(QString id, QString status, std::optional<QString> step = std::nullopt)
{
    API::RecordingSummary result;
    result.id = std::move(id);
    result.status = std::move(status);
    if (step)
        result.processing_progress = API::ProcessingProgress { step };
    return result;
}

TEST(RecentEntryTest, LocalRowsAreLabelledByState)
{
    // failedBefore adds a last delivery error, which turns an awaiting-upload row from Sending to
    // Velmora into Waiting to retry.
    struct Row
    {
        Recording::State state;
        bool failedBefore;
        const char *status;
        bool isWarning;
    };
    const Row rows[] = {
        { Recording::State::capturing(), false, "Recording", false },
        { Recording::State::mixing(), false, "Processing", false },
        { Recording::State::awaitingUpload(), false, "Sending to Velmora", false },
        { Recording::State::awaitingUpload(), true, "Waiting to retry", false },
        { Recording::State::uploaded(QStringLiteral("srv-1")), false, "Sent", false },
        { Recording::State::needsAttention(QStringLiteral("the mix failed")), false, "Couldn't be processed", true },
    };
    for (const Row &row : rows) {
        Recording recording = finished(row.state);
        if (row.failedBefore)
            recording.lastDeliveryError = QStringLiteral("Upload failed (503).");
        const RecentEntry entry = RecentEntry::fromLocal(recording);
        SCOPED_TRACE(row.status);
        EXPECT_EQ(entry.status, QString::fromUtf8(row.status));
        // Only the needs-attention state warns; the warning does not depend on the retry history.
        EXPECT_EQ(entry.isWarning, row.isWarning);
        // Every local row keeps the recording's identity, title and start time, whatever its
        // state.
        EXPECT_EQ(entry.id, QStringLiteral("6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B"));
        EXPECT_EQ(entry.origin, RecentEntry::Origin::local(recording));
        EXPECT_EQ(entry.title, QStringLiteral("Follow-up visit"));
        EXPECT_EQ(entry.recordedAt, recording.startedAt);
        // Only an uploaded state gives a server id, and it is the id carried by that state.
        EXPECT_EQ(
            entry.serverID(), row.state.is(Case::uploaded) ? std::optional(QStringLiteral("srv-1")) : std::nullopt);
    }
}

TEST(RecentEntryTest, LocalDurationLeavesOutPausesAndNeedsAnEnd)
{
    Recording recording = finished(Recording::State::awaitingUpload());
    recording.pauses = PauseLedger { std::nullopt, 30.0, 1 };
    // The expected value subtracts the ledger's 30.0 seconds from the fixture's 930.25-second
    // span, giving 900.25.
    EXPECT_DOUBLE_EQ(*RecentEntry::fromLocal(recording).duration, 930.25 - 30.0);

    recording.pauses = PauseLedger { std::nullopt, 5000.0, 1 };
    // Pauses longer than the span clamp the duration at zero: 930.25 - 5000 would be -4069.75.
    EXPECT_EQ(RecentEntry::fromLocal(recording).duration, 0.0);

    // A visit still capturing has no end yet, so it has no duration and is labelled Recording.
    Recording capturing = test::capturingVisit();
    const RecentEntry entry = RecentEntry::fromLocal(capturing);
    EXPECT_EQ(entry.duration, std::nullopt);
    EXPECT_EQ(entry.status, QStringLiteral("Recording"));
}

TEST(RecentEntryTest, LocalDetailIsTheReasonOrTheSuspectQualityReasons)
{
    Recording attention = finished(Recording::State::needsAttention(QStringLiteral("the audio could not be mixed")));
    // A needs-attention row shows its reason verbatim as the detail.
    EXPECT_EQ(RecentEntry::fromLocal(attention).detail, QStringLiteral("the audio could not be mixed"));

    Recording recording = finished(Recording::State::awaitingUpload());
    EXPECT_EQ(RecentEntry::fromLocal(recording).detail, std::nullopt); // clean verdict

    recording.quality = suspect({ QStringLiteral("the microphone was silent"), QStringLiteral("it was short") });
    RecentEntry entry = RecentEntry::fromLocal(recording);
    EXPECT_TRUE(entry.isWarning);
    // Suspect reasons are joined in prose, so two reasons become 'first, and second', and the
    // verdict alone makes the row warn.
    EXPECT_EQ(entry.detail, QStringLiteral("the microphone was silent, and it was short"));

    recording.quality = suspect({});
    // An empty reason list still gives a present but empty detail, unlike the service case below,
    // which gives none.
    EXPECT_EQ(RecentEntry::fromLocal(recording).detail, QString());
}

TEST(RecentEntryTest, ServerRowsAreLabelledByStepThenStatus)
{
    // held matters only for awaiting_subscription rows; every other row passes unknown.
    struct Row
    {
        const char *status;
        std::optional<QString> step;
        int notes;
        HeldReason held;
        const char *label;
        bool isWarning;
    };
    const auto none = std::nullopt;
    // Reading the rows: awaiting_subscription is labelled by the held reason even when a step is
    // present; otherwise a known step gives the label, and an error row with a step still warns.
    // Without a step, completed with notes is Note ready, created, enqueued and awaiting_intent
    // are Waiting, and any other status is title-cased from snake case, whatever its letter case.
    const Row rows[] = {
        { "awaiting_subscription", QStringLiteral("transcription"), 0, HeldReason::noSubscription,
            "Held — subscription required", true },
        { "awaiting_subscription", none, 0, HeldReason::atLimit, "Held — monthly limit reached", true },
        { "awaiting_subscription", none, 0, HeldReason::unknown, "Held — not yet transcribed", true },
        { "processing", QStringLiteral("transcription"), 0, HeldReason::unknown, "Transcribing", false },
        { "processing", QStringLiteral("correction_pipeline"), 0, HeldReason::unknown, "Checking medical accuracy",
            false },
        { "error", QStringLiteral("note_generation"), 0, HeldReason::unknown, "Generating notes", true },
        { "completed", QStringLiteral("upload_check"), 0, HeldReason::unknown, "Transcribed", false },
        { "completed", none, 2, HeldReason::unknown, "Note ready", false },
        { "error", none, 0, HeldReason::unknown, "Couldn't be processed", true },
        { "created", none, 0, HeldReason::unknown, "Waiting", false },
        { "enqueued", none, 0, HeldReason::unknown, "Waiting", false },
        { "awaiting_intent", none, 0, HeldReason::unknown, "Waiting", false },
        { "processing", none, 0, HeldReason::unknown, "Transcribing", false },
        { "needs_review", none, 0, HeldReason::unknown, "Needs Review", false },
        { "SECOND_opinion_pending", none, 0, HeldReason::unknown, "Second Opinion Pending", false },
    };
    for (const Row &row : rows) {
        API::RecordingSummary s = summary(QStringLiteral("srv"), QString::fromUtf8(row.status), row.step);
        s.notes_count = row.notes;
        const RecentEntry entry = RecentEntry::fromServer(s, row.held);
        SCOPED_TRACE(row.label);
        EXPECT_EQ(entry.status, QString::fromUtf8(row.label));
        EXPECT_EQ(entry.isWarning, row.isWarning);
        EXPECT_EQ(entry.serverID(), QStringLiteral("srv"));
        // Without quality metadata a service row carries no detail.
        EXPECT_EQ(entry.detail, std::nullopt);
    }
}

TEST(RecentEntryTest, ServerQualityVerdictWarnsAndGivesItsReasons)
{
    API::RecordingSummary s = summary(QStringLiteral("srv"), QStringLiteral("completed"));
    // The verdict arrives as text in processing_metadata.capture_quality; its reasons 'a' and 'b'
    // join to 'a, and b'.
    s.processing_metadata = API::ProcessingMetadata { API::CaptureQualityReport {
        QStringLiteral("suspect"), QStringList { QStringLiteral("a"), QStringLiteral("b") } } };
    RecentEntry entry = RecentEntry::fromServer(s, HeldReason::unknown);
    EXPECT_TRUE(entry.isWarning);
    EXPECT_EQ(entry.detail, QStringLiteral("a, and b"));

    // A suspect verdict with no reasons still warns, but the row has no detail at all.
    s.processing_metadata->capture_quality->reasons = QStringList {};
    entry = RecentEntry::fromServer(s, HeldReason::unknown);
    EXPECT_TRUE(entry.isWarning);
    EXPECT_EQ(entry.detail, std::nullopt);

    // Any other verdict, here clean, neither warns nor shows reasons, even when reasons are
    // present.
    s.processing_metadata->capture_quality = API::CaptureQualityReport { QStringLiteral("clean"), QStringList { "x" } };
    entry = RecentEntry::fromServer(s, HeldReason::unknown);
    EXPECT_FALSE(entry.isWarning);
    EXPECT_EQ(entry.detail, std::nullopt);
}

TEST(RecentEntryTest, ServiceDatesParseAsInternetDateTimesOnly)
{
    // Nine-thirty UTC on that day in whole seconds; each accepted row adds its fractional part to
    // this.
    const double base = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC).toSecsSinceEpoch();
    struct Row
    {
        const char *text;
        std::optional<double> unixSeconds;
    };
    // Accepted: Z or a numeric offset, with or without fractional seconds, so 10:30+01:00 and
    // 04:00:00.5-05:30 both land on 09:30 UTC, the second half a second later. Rejected: no zone,
    // a space for T, a bare date, an impossible day or hour, free text and empty text.
    const Row rows[] = {
        { "2025-03-01T09:30:00Z", base },
        { "2025-03-01T09:30:00.250Z", base + 0.25 },
        { "2025-03-01T10:30:00+01:00", base },
        { "2025-03-01T04:00:00.5-05:30", base + 0.5 },
        { "2025-03-01T09:30:00", std::nullopt },
        { "2025-03-01 09:30:00Z", std::nullopt },
        { "2025-03-01", std::nullopt },
        { "2025-02-30T09:30:00Z", std::nullopt },
        { "2025-03-01T24:30:00Z", std::nullopt },
        { "yesterday", std::nullopt },
        { "", std::nullopt },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<Date> date = RecentEntry::parseDate(QString::fromUtf8(row.text));
        // ASSERT stops the row before an empty date is dereferenced below.
        ASSERT_EQ(date.has_value(), row.unixSeconds.has_value());
        if (date) {
            EXPECT_DOUBLE_EQ(date->unixSeconds(), *row.unixSeconds);
        }
    }

    API::RecordingSummary s = summary(QStringLiteral("srv"), QStringLiteral("completed"));
    // A recorded_at in another format leaves recordedAt empty instead of failing the whole row.
    s.recorded_at = QStringLiteral("01/03/2025");
    EXPECT_EQ(RecentEntry::fromServer(s, HeldReason::unknown).recordedAt, std::nullopt);
}

TEST(RecentEntryTest, CombinedRowKeepsLocalIdentityAndTimesWithServiceLabel)
{
    Recording recording = finished(Recording::State::uploaded(QStringLiteral("srv-9")));
    recording.quality = suspect({ QStringLiteral("local reason") });
    const RecentEntry local = RecentEntry::fromLocal(recording);

    API::RecordingSummary s = summary(QStringLiteral("srv-9"), QStringLiteral("completed"));
    s.notes_count = 1;
    s.name = QStringLiteral("Named on the service");
    // The service's duration and date differ from the local ones, so the checks below show that
    // the local ones win.
    s.duration = 12.0;
    s.recorded_at = QStringLiteral("2030-01-01T00:00:00Z");
    // combined keeps the local id, origin, times and quality detail, and takes the service label
    // and, when present, the service name.
    const RecentEntry combined = local.combined(RecentEntry::fromServer(s, HeldReason::unknown));

    EXPECT_EQ(combined.id, local.id);
    EXPECT_EQ(combined.origin, local.origin);
    EXPECT_EQ(combined.title, QStringLiteral("Named on the service"));
    EXPECT_EQ(combined.recordedAt, local.recordedAt);
    EXPECT_EQ(combined.duration, local.duration);
    EXPECT_EQ(combined.status, QStringLiteral("Note ready"));
    // The warning comes from the local suspect quality, since Note ready alone does not warn.
    EXPECT_TRUE(combined.isWarning);
    EXPECT_EQ(combined.detail, QStringLiteral("local reason"));

    // Without a service name the local title stays.
    s.name.reset();
    EXPECT_EQ(local.combined(RecentEntry::fromServer(s, HeldReason::unknown)).title, local.title);
}

TEST(RecentEntryTest, LocalRowsWithoutServiceIdentifierLeadThenNewestFirst)
{
    Recording old = finished(Recording::State::awaitingUpload());
    // The local row is older than every service row, yet it leads because it has no server
    // identifier yet.
    old.startedAt = Date::fromUnixSeconds(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
    API::RecordingSummary today = summary(QStringLiteral("today"), QStringLiteral("completed"));
    today.recorded_at = QStringLiteral("2030-01-01T00:00:00Z");
    API::RecordingSummary earlier = summary(QStringLiteral("earlier"), QStringLiteral("completed"));
    earlier.recorded_at = QStringLiteral("2029-01-01T00:00:00Z");
    API::RecordingSummary undated = summary(QStringLiteral("undated"), QStringLiteral("completed"));
    // sameDate shares today's date, so the expected order puts today at index 2 before same at 3:
    // ties follow the positions passed to precedes.
    API::RecordingSummary sameDate = today;
    sameDate.id = QStringLiteral("same");

    std::vector<RecentEntry> merged { RecentEntry::fromServer(undated, HeldReason::unknown),
        RecentEntry::fromServer(earlier, HeldReason::unknown), RecentEntry::fromServer(today, HeldReason::unknown),
        RecentEntry::fromServer(sameDate, HeldReason::unknown), RecentEntry::fromLocal(old) };
    std::vector<qsizetype> order(merged.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    // precedes gets each entry's position along with the entry, so equal dates still sort in a set
    // order.
    std::sort(order.begin(), order.end(),
        [&](qsizetype a, qsizetype b) { return RecentEntry::precedes(a, merged[a], b, merged[b]); });

    QStringList ids;
    for (qsizetype i : order)
        ids << merged[i].id;
    // An undated service row sorts after every dated one.
    EXPECT_EQ(ids, QStringList({ merged[4].id, "today", "same", "earlier", "undated" }));
}

TEST(RecentEntryTest, CaptureFaultTextNamesWhatWentWrong)
{
    Recording clean = finished(Recording::State::awaitingUpload());
    // A clean recording that is awaiting upload has no fault text.
    EXPECT_EQ(RecentEntry::captureFaultText(clean), std::nullopt);

    Recording dictation = clean;
    dictation.startMode = CaptureMode::dictation;
    dictation.quality = suspect({ QStringLiteral("A"), QStringLiteral("B") });
    // The text names the capture by its start mode, joins the reasons in prose, and for a
    // recording still to be delivered says it has been sent.
    EXPECT_EQ(RecentEntry::captureFaultText(dictation),
        QStringLiteral("This dictation was not recorded properly: A, and B. It has been sent to Velmora — check it "
                       "before relying on the note."));

    Recording nothing = finished(Recording::State::needsAttention(QStringLiteral("neither source recorded")));
    // Without a start mode the capture is called a visit; with zero frames written by every source
    // there is nothing to recover.
    nothing.startMode.reset();
    for (SourceTrack &track : nothing.sources)
        track.outcome->framesWritten = 0;
    EXPECT_EQ(RecentEntry::captureFaultText(nothing),
        QStringLiteral("This visit was not recorded properly: neither source recorded. There is nothing to recover."));
    // With no sources at all the same closing sentence applies.
    nothing.sources.clear();
    EXPECT_TRUE(RecentEntry::captureFaultText(nothing)->endsWith(QStringLiteral(". There is nothing to recover.")));

    // A source with no outcome does not count as empty, so one empty source and one unknown one
    // give the kept-on-this-computer sentence.
    Recording kept = finished(Recording::State::needsAttention(QStringLiteral("the mix failed")));
    kept.sources[0].outcome->framesWritten = 0;
    kept.sources[1].outcome.reset();
    EXPECT_EQ(RecentEntry::captureFaultText(kept),
        QStringLiteral("This visit was not recorded properly: the mix failed. It is kept on this computer."));
}

} // namespace
} // namespace velmora
