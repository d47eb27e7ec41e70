/*
 * Keeps this run's issues in memory; a coroutine reads the reporter's stream and inserts each
 * issue as it arrives. Each change to the entries or to the signed-in account rebuilds the digest
 * from the entries shown to that account, grouped by code and message.
 */
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"

#include "Platform/Observable.h"

#include <QHash>

namespace velmora {

IssueLog::IssueLog(int limit, QObject *parent)
    : QObject(parent)
    , m_limit(limit)
{
}

IssueLog::~IssueLog()
{
    // Ends the consuming task now rather than at the next issue, and leaves the reporter's subscribers.
    if (m_stream)
        m_stream->cancel();
}

void IssueLog::start(IssueReporter &reporter)
{
    if (m_stream)
        m_stream->cancel();
    m_stream = std::make_shared<IssueReporter::Stream>(reporter.subscribe());
    // The coroutine gets a guarded pointer and a share of the stream. It stops rather than touch a
    // destroyed log, and the stream stays alive while it waits.
    m_subscription.emplace(consume(QPointer(this), m_stream));
    emit subscriptionChanged();
}

QCoro::Task<> IssueLog::consume(QPointer<IssueLog> log, std::shared_ptr<IssueReporter::Stream> stream)
{
    while (true) {
        std::optional<CaptureIssue> issue = co_await stream->next();
        if (!issue || !log)
            co_return;
        log->insert(std::move(*issue));
    }
}

void IssueLog::insert(CaptureIssue issue)
{
    // Prepending keeps the newest first, so trimming from the end drops the oldest. With the
    // default limit, the 501st issue pushes out the first.
    m_entries.prepend(std::move(issue));
    while (m_entries.size() > m_limit)
        m_entries.removeLast();
    emit entriesChanged();
    updateDigest();
}

qsizetype IssueLog::withdraw(const std::function<bool(const CaptureIssue &)> &matches)
{
    const qsizetype removed = m_entries.removeIf(matches);
    // When no entry matched, nothing is signalled and the digest is not rebuilt.
    if (removed == 0)
        return 0;
    emit entriesChanged();
    updateDigest();
    return removed;
}

void IssueLog::setSignedInAccount(std::optional<QString> account)
{
    if (m_signedInAccount == account)
        return;
    m_signedInAccount = std::move(account);
    updateDigest();
}

void IssueLog::updateDigest()
{
    QList<CaptureIssue> shown;
    shown.reserve(m_entries.size());
    for (const CaptureIssue &issue : std::as_const(m_entries))
        if (issue.isShownTo(m_signedInAccount))
            shown.append(issue);
    assignIfChanged(m_digest, makeDigest(shown, digestGroupLimit), [this] { emit digestChanged(); });
}

QList<IssueGroup> IssueLog::makeDigest(const QList<CaptureIssue> &entries, int groupLimit)
{
    QList<IssueGroup> groups;
    QHash<QString, qsizetype> groupOfKey;
    for (const CaptureIssue &issue : entries) {
        const QString key = CaptureIssue::rawValue(issue.code) + u'|' + issue.message;
        const auto found = groupOfKey.constFind(key);
        // Entries come newest first, so each group keeps its newest issue. Example: for A (code x,
        // text m), then B, then an older x/m issue, the digest is A with count 2, then B.
        if (found != groupOfKey.cend()) {
            ++groups[*found].count;
            continue;
        }
        groupOfKey.insert(key, groups.size());
        groups.append(IssueGroup { issue, 1 });
    }
    if (groups.size() > groupLimit)
        groups.resize(std::max(groupLimit, 0));
    return groups;
}

} // namespace velmora
