/*
 * Builds the display rows of the recent list from a local Recording or a server RecordingSummary,
 * each with a status label, a warning flag and an optional detail. combined() merges a local row
 * with the server row of the same recording. serverID() and precedes() decide the order,
 * parseDate() reads the server's timestamps, and captureFaultText() writes the longer explanation
 * for a faulty capture.
 */
#include "VelmoraCaptureCore/service/RecentEntry.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace velmora {

namespace {

// Joins reasons as "a, and b", or "a, and b, and c" for three.
const QString reasonSeparator = QStringLiteral(", and ");

bool isSuspect(const Recording &recording)
{
    return recording.quality && recording.quality->verdict == CaptureQuality::Verdict::suspect;
}

// Example: "needs_manual_review" becomes "Needs Manual Review"; used for statuses with no label of
// their own.
QString capitalisedWords(QString text)
{
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    bool atWordStart = true;
    for (QChar &c : text) {
        if (c == QLatin1Char(' ')) {
            atWordStart = true;
            continue;
        }
        c = atWordStart ? c.toUpper() : c.toLower();
        atWordStart = false;
    }
    return text;
}

QString heldLabel(HeldReason reason)
{
    switch (reason) {
    case HeldReason::noSubscription:
        return QStringLiteral("Held — subscription required");
    case HeldReason::atLimit:
        return QStringLiteral("Held — monthly limit reached");
    case HeldReason::unknown:
        break;
    }
    return QStringLiteral("Held — not yet transcribed");
}

std::optional<QString> stepLabel(const std::optional<QString> &step)
{
    if (!step)
        return std::nullopt;
    if (*step == QLatin1String("transcription"))
        return QStringLiteral("Transcribing");
    if (*step == QLatin1String("correction_pipeline"))
        return QStringLiteral("Checking medical accuracy");
    if (*step == QLatin1String("note_generation"))
        return QStringLiteral("Generating notes");
    // An unknown step gives no label, so the status decides.
    return std::nullopt;
}

QString serverStatusLabel(const API::RecordingSummary &summary, HeldReason heldReason)
{
    const QString &status = summary.status;
    // Checked before the progress step, so a held recording never shows a step label.
    if (status == QLatin1String("awaiting_subscription"))
        return heldLabel(heldReason);
    if (summary.processing_progress) {
        if (auto label = stepLabel(summary.processing_progress->current))
            return *label;
    }
    if (status == QLatin1String("completed"))
        return summary.notes_count > 0 ? QStringLiteral("Note ready") : QStringLiteral("Transcribed");
    if (status == QLatin1String("error"))
        return QStringLiteral("Couldn't be processed");
    if (status == QLatin1String("created") || status == QLatin1String("enqueued")
        || status == QLatin1String("awaiting_intent"))
        return QStringLiteral("Waiting");
    if (status == QLatin1String("processing"))
        return QStringLiteral("Transcribing");
    return capitalisedWords(status);
}

} // namespace

RecentEntry RecentEntry::fromLocal(const Recording &recording)
{
    RecentEntry entry;
    entry.id = recording.id.toString(QUuid::WithoutBraces).toUpper();
    entry.origin = Origin::local(recording);
    entry.title = recording.label;
    entry.recordedAt = recording.startedAt;
    if (recording.endedAt) {
        // Wall time minus paused time: a recording that ended 600 seconds after it started, with
        // 120 seconds paused, gives 480. A NaN or negative result becomes 0.
        const double seconds
            = recording.endedAt->secondsSince(recording.startedAt) - recording.pausedSeconds(*recording.endedAt);
        entry.duration = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    }

    const bool suspect = isSuspect(recording);
    entry.isWarning = suspect;
    switch (recording.state.kind()) {
    case Recording::State::Case::capturing:
        entry.status = QStringLiteral("Recording");
        break;
    case Recording::State::Case::mixing:
        entry.status = QStringLiteral("Processing");
        break;
    case Recording::State::Case::awaitingUpload:
        entry.status
            = recording.lastDeliveryError ? QStringLiteral("Waiting to retry") : QStringLiteral("Sending to Velmora");
        break;
    case Recording::State::Case::uploaded:
        entry.status = QStringLiteral("Sent");
        break;
    case Recording::State::Case::needsAttention:
        entry.status = QStringLiteral("Couldn't be processed");
        entry.isWarning = true;
        // Returns before the quality reasons are joined, so the state's reason is the detail and
        // suspect reasons never replace it.
        entry.detail = recording.state.reason();
        return entry;
    }
    if (suspect)
        entry.detail = recording.quality->reasons.join(reasonSeparator);
    return entry;
}

RecentEntry RecentEntry::fromServer(const API::RecordingSummary &summary, HeldReason heldReason)
{
    RecentEntry entry;
    entry.id = summary.id;
    entry.origin = Origin::server(summary.id);
    entry.title = summary.name;
    entry.duration = summary.duration;
    if (summary.recorded_at)
        entry.recordedAt = parseDate(*summary.recorded_at);
    entry.status = serverStatusLabel(summary, heldReason);

    std::optional<API::CaptureQualityReport> quality;
    if (summary.processing_metadata)
        quality = summary.processing_metadata->capture_quality;
    const bool suspect = quality && quality->verdict == QLatin1String("suspect");
    // Errors and held recordings warn even when the capture was sound.
    entry.isWarning = summary.status == QLatin1String("error")
        || summary.status == QLatin1String("awaiting_subscription") || suspect;
    // A suspect verdict with no reasons warns without a detail.
    if (suspect && quality->reasons && !quality->reasons->isEmpty())
        entry.detail = quality->reasons->join(reasonSeparator);
    return entry;
}

RecentEntry RecentEntry::combined(const RecentEntry &server) const
{
    // Called on the local row with the server row as argument. Id and origin stay local, and the
    // title prefers the server's. Time, duration and detail prefer the local values, the status is
    // always the server's, and either side's warning counts.
    RecentEntry entry = *this;
    entry.title = server.title ? server.title : title;
    entry.recordedAt = recordedAt ? recordedAt : server.recordedAt;
    entry.duration = duration ? duration : server.duration;
    entry.status = server.status;
    entry.isWarning = isWarning || server.isWarning;
    entry.detail = detail ? detail : server.detail;
    return entry;
}

std::optional<QString> RecentEntry::serverID() const
{
    // A local recording has a server ID only once its state is uploaded.
    if (const Recording *recording = origin.recording()) {
        if (recording->state.is(Recording::State::Case::uploaded))
            return recording->state.recordingID();
        return std::nullopt;
    }
    return origin.serverRecordingID();
}

bool RecentEntry::precedes(qsizetype positionA, const RecentEntry &a, qsizetype positionB, const RecentEntry &b)
{
    // Rows without a server ID come first. Then newer recordings come before older ones, and dated
    // rows before undated ones. The position breaks every remaining tie, which keeps equal rows in
    // their incoming order.
    const bool aHasServerID = a.serverID().has_value();
    if (aHasServerID != b.serverID().has_value())
        return !aHasServerID;
    if (a.recordedAt != b.recordedAt) {
        if (!a.recordedAt || !b.recordedAt)
            return a.recordedAt.has_value();
        if (*b.recordedAt < *a.recordedAt)
            return true;
        if (*a.recordedAt < *b.recordedAt)
            return false;
    }
    return positionA < positionB;
}

std::optional<Date> RecentEntry::parseDate(const QString &text)
{
    // Accepts a full date and time separated by T or t, optional fractional seconds of any length,
    // and either Z, z or a ±hh:mm offset; anything else is rejected.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // QDate and QTime reject month 13, day 31 in a 30-day month and second 60, so leap seconds
    // fail.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;

    int offsetSeconds = 0;
    // Group 8 is the Z; without it, groups 9 to 11 carry the offset's sign, hours and minutes.
    if (!match.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // Example: +05:30 gives 19800 seconds, which are then subtracted to reach UTC; -02:00 adds
        // 7200.
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(9) == QLatin1String("-") ? -1 : 1);
    }
    double fraction = 0;
    // The digits 250 become 0.250, added as a fraction of a second.
    if (match.hasCaptured(7))
        fraction = (QStringLiteral("0.") + match.captured(7)).toDouble();
    // The wall time is read as UTC and the offset removed, giving the instant in Unix seconds.
    const qint64 wholeSeconds = QDateTime(day, time, Qt::UTC).toSecsSinceEpoch() - offsetSeconds;
    return Date::fromUnixSeconds(double(wholeSeconds) + fraction);
}

// A suspect quality verdict takes precedence; otherwise only a recording that needs attention gets
// text.
std::optional<QString> RecentEntry::captureFaultText(const Recording &recording)
{
    const QString kind
        = recording.startMode == CaptureMode::dictation ? QStringLiteral("dictation") : QStringLiteral("visit");
    const QString opening = QStringLiteral("This ") + kind + QStringLiteral(" was not recorded properly: ");
    if (isSuspect(recording)) {
        return opening + recording.quality->reasons.join(reasonSeparator)
            + QStringLiteral(". It has been sent to Velmora — check it before relying on the note.");
    }
    if (!recording.state.is(Recording::State::Case::needsAttention))
        return std::nullopt;

    // True only when every track has an outcome with zero frames written, and also when there are
    // no tracks at all.
    bool nothingRecorded = true;
    for (const SourceTrack &track : recording.sources) {
        if (!track.outcome || track.outcome->framesWritten != 0)
            nothingRecorded = false;
    }
    return opening + recording.state.reason()
        + (nothingRecorded ? QStringLiteral(". There is nothing to recover.")
                           : QStringLiteral(". It is kept on this computer."));
}

} // namespace velmora
