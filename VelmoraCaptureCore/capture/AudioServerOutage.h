#pragma once

#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/model/SourceKind.h"

#include "Platform/PulseRecordStream.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmora {

class IssueReporter;

/// What a source tells the user when the audio server goes away while it records, and when it records
/// again: one issue each, naming the side and, once it is back, the time missing from it.
class AudioServerOutage
{
public:
    AudioServerOutage(std::shared_ptr<IssueReporter> issues, SourceKind kind);

    /// Tells the user of a stream's serverLost, and of its reopened with the time missing since; other
    /// events are not the server's. From any thread.
    void follow(PulseRecordStream::Event event);

    static CaptureIssue stoppedIssue(SourceKind kind);
    static CaptureIssue backIssue(SourceKind kind, double missingSeconds);

private:
    /// The server went away at hostTime.
    void stopped(uint64_t hostTime);
    /// The source records again at hostTime. Nothing unless stopped() came first.
    void back(uint64_t hostTime);

    const std::shared_ptr<IssueReporter> m_issues;
    const SourceKind m_kind;
    std::atomic<uint64_t> m_stoppedAt { 0 };
};

} // namespace velmora
