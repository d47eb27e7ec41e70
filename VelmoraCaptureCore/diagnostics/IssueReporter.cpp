/*
 * Fans each reported issue out to its subscribers through one channel each. The channels sit in a
 * locked map keyed by a fresh UUID. The map is held through a shared pointer that termination
 * handlers keep only weakly, so a subscription that ends after the reporter is gone does nothing.
 */
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "Platform/Log.h"
#include "VelmoraCaptureCore/diagnostics/Redactor.h"

#include <map>
#include <mutex>
#include <vector>

namespace velmora {

struct IssueReporter::Subscribers
{
    std::mutex lock;
    std::map<QUuid, Channel<CaptureIssue>::Sender> senders;
};

IssueReporter::IssueReporter()
    : m_subscribers(std::make_shared<Subscribers>())
{
}

IssueReporter::~IssueReporter() = default;

void IssueReporter::report(const CaptureIssue &issue) const
{
    CaptureIssue reported = issue;
    // Each report gets a new id, so reporting the same record twice gives two distinct entries.
    // Scrubbing comes before the log line, so neither the log nor the subscribers see the raw
    // text.
    reported.id = QUuid::createUuid();
    reported.message = Redactor::scrubText(issue.message);
    reported.metadata = Redactor::scrubMetadata(issue.metadata);

    const QString code = CaptureIssue::rawValue(reported.code);
    if (reported.severity == CaptureIssue::Severity::degraded)
        qCInfo(lcIssues, "[%s] %s", qUtf8Printable(code), qUtf8Printable(reported.message));
    else
        qCCritical(lcIssues, "[%s] %s", qUtf8Printable(code), qUtf8Printable(reported.message));

    // Senders are copied under the lock and sent to after it is released, so no send runs while
    // the lock that the termination handler takes is held.
    std::vector<Channel<CaptureIssue>::Sender> senders;
    {
        std::lock_guard guard(m_subscribers->lock);
        senders.reserve(m_subscribers->senders.size());
        for (const auto &[id, sender] : m_subscribers->senders)
            senders.push_back(sender);
    }
    for (const auto &sender : senders)
        sender.send(reported);
}

IssueReporter::Stream IssueReporter::subscribe()
{
    auto [sender, receiver] = Channel<CaptureIssue>::make(streamCapacity);
    const QUuid id = QUuid::createUuid();
    {
        std::lock_guard guard(m_subscribers->lock);
        m_subscribers->senders.emplace(id, sender);
    }
    sender.onTermination([subscribers = std::weak_ptr(m_subscribers), id] {
        const auto strong = subscribers.lock();
        if (!strong)
            return;
        // The sender is released after the lock: its last copy going ends its stream.
        std::optional<Channel<CaptureIssue>::Sender> removed;
        std::lock_guard guard(strong->lock);
        if (const auto it = strong->senders.find(id); it != strong->senders.end()) {
            removed.emplace(std::move(it->second));
            strong->senders.erase(it);
        }
    });
    return std::move(receiver);
}

std::size_t IssueReporter::subscriberCount() const
{
    std::lock_guard guard(m_subscribers->lock);
    return m_subscribers->senders.size();
}

} // namespace velmora
