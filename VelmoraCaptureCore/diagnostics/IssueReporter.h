#pragma once

#include "Platform/Channel.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"

#include <cstddef>
#include <memory>

namespace velmora {

/// The process-wide issue sink. report() scrubs an issue with the Redactor, writes one line to the
/// "Issues" log and hands the scrubbed record to every subscriber's stream.
class IssueReporter
{
public:
    using Stream = Channel<CaptureIssue>::Receiver;
    /// A subscriber that falls further behind loses its oldest waiting issues.
    static constexpr std::size_t streamCapacity = 64;

    IssueReporter();
    ~IssueReporter();
    IssueReporter(const IssueReporter &) = delete;
    IssueReporter &operator=(const IssueReporter &) = delete;

    /// Callable from any thread; never blocks on a subscriber.
    void report(const CaptureIssue &issue) const;

    /// A stream of the issues reported from now on, in the order each thread reported them. Dropping or
    /// cancelling the stream ends the subscription; a stream outliving the reporter ends after its
    /// buffered issues.
    Stream subscribe();

    std::size_t subscriberCount() const;

private:
    struct Subscribers;
    std::shared_ptr<Subscribers> m_subscribers;
};

} // namespace velmora
