/*
 * Tracks one source's audio-server outages and the user's pauses, and turns stream events into
 * capture issues. start resets the state for a recording. pause and resume record paused spans in
 * host ticks, with UINT64_MAX marking a span still open. follow measures missing audio as elapsed
 * ticks minus paused ticks and reports the resulting issue after releasing the lock. The static
 * builders write the texts and metadata, with time rounded up to tenths in the metadata and to
 * whole seconds in the reopening message.
 */
#include "VelmoraCaptureCore/capture/AudioServerOutage.h"

#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "Platform/HostTime.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora {

namespace {

// The codes of the device changes, which cost the same side in the same way.
CaptureIssue::Code codeOf(SourceKind kind)
{
    return kind == SourceKind::microphone ? CaptureIssue::Code::inputConfigChanged
                                          : CaptureIssue::Code::outputDeviceChanged;
}

// Rounded up, to a tenth for the record: the audio lost is never less than the time the stream was down.
double tenthsUp(double seconds)
{
    // For example, 0.31 seconds becomes ceil(3.1) / 10 = 0.4. Negative input gives 0.
    return std::ceil(std::max(seconds, 0.0) * 10) / 10;
}

// To a second for the user, rounded up like the record.
QString missingMessage(SourceKind kind, double missingSeconds)
{
    // For example, 1.02 seconds becomes 1.1 and then 2, so the message never claims less than the
    // record. The result is never below 1.
    const long seconds = std::max(1L, long(std::ceil(tenthsUp(missingSeconds))));
    const QString missing
        = seconds == 1 ? QStringLiteral("1 second of it is") : QStringLiteral("%1 seconds of it are").arg(seconds);
    return kind == SourceKind::microphone ? QStringLiteral("Your own audio is being recorded again, but ") + missing
            + QStringLiteral(" missing from this recording. Say anything important from that time again "
                             "before you stop.")
                                          : QStringLiteral("The patient side is being recorded again, but ") + missing
            + QStringLiteral(" missing from this recording. Ask about anything important from that time "
                             "again before you stop.");
}

} // namespace

AudioServerOutage::AudioServerOutage(std::shared_ptr<IssueReporter> issues, SourceKind kind)
    : m_issues(std::move(issues))
    , m_kind(kind)
{
}

void AudioServerOutage::start(const std::optional<QString> &account)
{
    std::lock_guard guard(m_lock);
    m_account = account;
    m_stoppedAt = 0;
    m_pauses.clear();
}

void AudioServerOutage::pause(uint64_t hostTime)
{
    std::lock_guard guard(m_lock);
    // A second pause while one is still open is ignored, so a span is never nested inside another.
    if (m_pauses.empty() || m_pauses.back().second != UINT64_MAX)
        m_pauses.emplace_back(hostTime, UINT64_MAX);
}

void AudioServerOutage::resume(uint64_t hostTime)
{
    std::lock_guard guard(m_lock);
    if (!m_pauses.empty() && m_pauses.back().second == UINT64_MAX)
        m_pauses.back().second = std::max(hostTime, m_pauses.back().first);
}

uint64_t AudioServerOutage::recordedTicks(uint64_t from, uint64_t to) const
{
    if (to <= from)
        return 0;
    uint64_t paused = 0;
    // Sums each pause's overlap with [from, to]. For example, from 100 to 200 with a pause from
    // 150 still open gives a = 150, b = 200 and paused = 50, so 50 ticks count as recorded.
    for (const auto &[begin, end] : m_pauses) {
        const uint64_t a = std::max(begin, from);
        const uint64_t b = std::min(end, to);
        if (b > a)
            paused += b - a;
    }
    // The min keeps the result from wrapping below zero if the paused spans add up to more than
    // the interval.
    return to - from - std::min(paused, to - from);
}

void AudioServerOutage::follow(PulseRecordStream::Event event, PulseRecordStream::Span span)
{
    using Event = PulseRecordStream::Event;
    std::optional<CaptureIssue> issue;
    {
        std::lock_guard guard(m_lock);
        switch (event) {
        case Event::serverLost:
            // Zero stands for "not stopped", which the exchange on reopening relies on, so a loss
            // at tick 0 is stored as 1.
            m_stoppedAt = std::max<uint64_t>(span.from, 1);
            issue = stoppedIssue(m_kind, m_account);
            break;
        case Event::reopened:
            if (const uint64_t since = std::exchange(m_stoppedAt, 0)) {
                double missing = HostTime::seconds(recordedTicks(since, span.to));
                // A paused capture loses at most the blink before the pause that had not reached us yet.
                const bool paused = !m_pauses.empty() && m_pauses.back().second == UINT64_MAX;
                // When the capture is paused at reopening, a missing time below tellableSeconds is
                // treated as none.
                if (paused && missing < tellableSeconds)
                    missing = 0;
                issue = backIssue(m_kind, missing, m_account);
            }
            break;
        case Event::audioLost:
            // Less is a blink no one could say again.
            if (const double recorded = HostTime::seconds(recordedTicks(span.from, span.to));
                recorded >= tellableSeconds)
                issue = lostIssue(m_kind, recorded, m_account);
            break;
        default:
            break;
        }
    }
    // The issue is reported after the lock is released, so the reporter runs without holding it.
    if (issue && m_issues)
        m_issues->report(*issue);
}

CaptureIssue AudioServerOutage::stoppedIssue(SourceKind kind, const std::optional<QString> &account)
{
    const QString side
        = kind == SourceKind::microphone ? QStringLiteral("your own audio is") : QStringLiteral("the patient side is");
    return CaptureIssue(CaptureIssue::Severity::failed, codeOf(kind),
        QStringLiteral("The computer's sound system stopped — ") + side
            + QStringLiteral(" not being recorded. Recording goes on by itself once the sound system is back."),
        { { QStringLiteral("source"), toString(kind) }, { QStringLiteral("audioServer"), QStringLiteral("stopped") } },
        account);
}

CaptureIssue AudioServerOutage::backIssue(SourceKind kind, double missingSeconds, const std::optional<QString> &account)
{
    const double tenths = tenthsUp(missingSeconds);
    CaptureIssue::Metadata metadata { { QStringLiteral("source"), toString(kind) },
        { QStringLiteral("audioServer"), QStringLiteral("back") },
        { QStringLiteral("missingSeconds"), QString::asprintf("%.1f", tenths) } };
    // The negated test also sends NaN, not only zero, to the "nothing is missing" message, while
    // the metadata still carries the rounded value.
    if (!(missingSeconds > 0))
        return CaptureIssue(CaptureIssue::Severity::failed, codeOf(kind),
            (kind == SourceKind::microphone ? QStringLiteral("Your own audio") : QStringLiteral("The patient side"))
                + QStringLiteral(" will be recorded again when you resume. Nothing is missing: the recording was "
                                 "paused while the sound system was away."),
            metadata, account);
    return CaptureIssue(
        CaptureIssue::Severity::failed, codeOf(kind), missingMessage(kind, missingSeconds), metadata, account);
}

CaptureIssue AudioServerOutage::lostIssue(SourceKind kind, double missingSeconds, const std::optional<QString> &account)
{
    // Recording never stopped: the sound system did not keep a stretch of it.
    const long seconds = std::max(1L, std::lround(missingSeconds));
    const QString length
        = seconds == 1 ? QStringLiteral("About 1 second") : QStringLiteral("About %1 seconds").arg(seconds);
    const QString message = kind == SourceKind::microphone
        ? length + QStringLiteral(" of your own audio ") + (seconds == 1 ? QStringLiteral("is") : QStringLiteral("are"))
            + QStringLiteral(" missing from this recording: the computer's sound system did not keep it. Say anything "
                             "important from that time again before you stop.")
        : length + QStringLiteral(" of the patient side ")
            + (seconds == 1 ? QStringLiteral("is") : QStringLiteral("are"))
            + QStringLiteral(" missing from this recording: the computer's sound system did not keep it. Ask about "
                             "anything important from that time again before you stop.");
    return CaptureIssue(CaptureIssue::Severity::failed, codeOf(kind), message,
        { { QStringLiteral("source"), toString(kind) }, { QStringLiteral("stalled"), QStringLiteral("true") },
            { QStringLiteral("missingSeconds"), QString::asprintf("%.1f", tenthsUp(missingSeconds)) } },
        account);
}

} // namespace velmora
