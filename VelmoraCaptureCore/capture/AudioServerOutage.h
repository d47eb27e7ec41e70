#pragma once

#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/model/SourceKind.h"

#include "Platform/PulseRecordStream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class IssueReporter;

/// What a source tells the user when the audio server goes away while it records, and when it records
/// again: one issue each, naming the side and, once it is back, the time missing from it. Audio that the
/// server did not keep while recording went on is told with its length, from half a second on. Only time
/// that was being recorded counts as missing: the capture's pauses are left out.
class AudioServerOutage
{
public:
    /// Audio lost for less than this is not told.
    static constexpr double tellableSeconds = 0.5;

    AudioServerOutage(std::shared_ptr<IssueReporter> issues, SourceKind kind);

    /// A new capture, for a visit of account (none: of no account), which every issue told of its recording
    /// names: earlier pauses and an outage still open are forgotten.
    void start(const std::optional<QString> &account = std::nullopt);
    /// The capture pauses from hostTime on, and resumes at hostTime. From the controlling thread.
    void pause(uint64_t hostTime);
    void resume(uint64_t hostTime);

    /// Tells the user of a stream's serverLost, of its reopened with the recorded time missing since, and
    /// of its audioLost with the recorded part of its span; other events are not the server's. From any
    /// thread.
    void follow(PulseRecordStream::Event event, PulseRecordStream::Span span);

    static CaptureIssue stoppedIssue(SourceKind kind, const std::optional<QString> &account = std::nullopt);
    /// missingSeconds 0: the outage fell wholly in a pause, and nothing is missing.
    static CaptureIssue backIssue(
        SourceKind kind, double missingSeconds, const std::optional<QString> &account = std::nullopt);
    static CaptureIssue lostIssue(
        SourceKind kind, double missingSeconds, const std::optional<QString> &account = std::nullopt);

private:
    /// Ticks of [from, to) that were not paused. Under the lock.
    uint64_t recordedTicks(uint64_t from, uint64_t to) const;

    const std::shared_ptr<IssueReporter> m_issues;
    const SourceKind m_kind;
    mutable std::mutex m_lock;
    std::optional<QString> m_account;
    /// When the server went away; 0 while it is there.
    uint64_t m_stoppedAt = 0;
    /// The capture's pauses, oldest first; an open one ends at UINT64_MAX.
    std::vector<std::pair<uint64_t, uint64_t>> m_pauses;
};

} // namespace velmora
