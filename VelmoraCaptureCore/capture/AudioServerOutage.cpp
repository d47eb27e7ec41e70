#include "VelmoraCaptureCore/capture/AudioServerOutage.h"

#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "Platform/HostTime.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// The codes of the device changes, which cost the same side in the same way.
CaptureIssue::Code codeOf(SourceKind kind)
{
    return kind == SourceKind::microphone ? CaptureIssue::Code::inputConfigChanged
                                          : CaptureIssue::Code::outputDeviceChanged;
}

} // namespace

AudioServerOutage::AudioServerOutage(std::shared_ptr<IssueReporter> issues, SourceKind kind)
    : m_issues(std::move(issues))
    , m_kind(kind)
{
}

void AudioServerOutage::follow(PulseRecordStream::Event event)
{
    if (event == PulseRecordStream::Event::serverLost)
        stopped(HostTime::now());
    else if (event == PulseRecordStream::Event::reopened)
        back(HostTime::now());
}

void AudioServerOutage::stopped(uint64_t hostTime)
{
    m_stoppedAt = std::max<uint64_t>(hostTime, 1);
    if (m_issues)
        m_issues->report(stoppedIssue(m_kind));
}

void AudioServerOutage::back(uint64_t hostTime)
{
    const uint64_t since = m_stoppedAt.exchange(0);
    if (since == 0 || !m_issues)
        return;
    m_issues->report(backIssue(m_kind, HostTime::seconds(hostTime > since ? hostTime - since : 0)));
}

CaptureIssue AudioServerOutage::stoppedIssue(SourceKind kind)
{
    const QString side
        = kind == SourceKind::microphone ? QStringLiteral("your own audio is") : QStringLiteral("the patient side is");
    return CaptureIssue(CaptureIssue::Severity::failed, codeOf(kind),
        QStringLiteral("The computer's sound system stopped — ") + side
            + QStringLiteral(" not being recorded. Recording goes on by itself once the sound system is back."),
        { { QStringLiteral("source"), toString(kind) }, { QStringLiteral("audioServer"), QStringLiteral("stopped") } });
}

CaptureIssue AudioServerOutage::backIssue(SourceKind kind, double missingSeconds)
{
    // Rounded up, to a tenth for the record and to a second for the user: the audio lost is never less
    // than the time the stream was down.
    const double tenths = std::ceil(std::max(missingSeconds, 0.0) * 10) / 10;
    const long seconds = std::max(1L, long(std::ceil(tenths)));
    const QString missing
        = seconds == 1 ? QStringLiteral("1 second of it is") : QStringLiteral("%1 seconds of it are").arg(seconds);
    const QString message = kind == SourceKind::microphone
        ? QStringLiteral("Your own audio is being recorded again, but ") + missing
            + QStringLiteral(" missing from this recording. Say anything important from that time again "
                             "before you stop.")
        : QStringLiteral("The patient side is being recorded again, but ") + missing
            + QStringLiteral(" missing from this recording. Ask about anything important from that time "
                             "again before you stop.");
    return CaptureIssue(CaptureIssue::Severity::failed, codeOf(kind), message,
        { { QStringLiteral("source"), toString(kind) }, { QStringLiteral("audioServer"), QStringLiteral("back") },
            { QStringLiteral("missingSeconds"), QString::asprintf("%.1f", tenths) } });
}

} // namespace velmora
