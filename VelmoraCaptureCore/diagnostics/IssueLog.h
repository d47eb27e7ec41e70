#pragma once

#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueGroup.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

/// The issues reported during this run, newest first, and a digest that shows each distinct problem once
/// with a count: of the issues shown to the account signed in (all of them while nobody is). Lives on the
/// GUI thread; nothing is persisted.
class IssueLog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<velmora::CaptureIssue> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QList<velmora::IssueGroup> digest READ digest NOTIFY digestChanged)
    Q_PROPERTY(int limit READ limit CONSTANT)
    Q_PROPERTY(bool subscribed READ isSubscribed NOTIFY subscriptionChanged)

public:
    static constexpr int defaultLimit = 500;
    static constexpr int digestGroupLimit = 20;

    explicit IssueLog(int limit = defaultLimit, QObject *parent = nullptr);
    ~IssueLog() override;

    /// Takes the issues reported from now on. A second call replaces the first subscription.
    void start(IssueReporter &reporter);
    /// Takes out the entries that match, for a problem that no longer holds; answers how many went.
    qsizetype withdraw(const std::function<bool(const CaptureIssue &)> &matches);
    /// The account signed in now (Recording::accountHash), whose issues and those of no account make the
    /// digest; none: nobody is signed in, and every issue does.
    void setSignedInAccount(std::optional<QString> account);

    const QList<CaptureIssue> &entries() const { return m_entries; }
    const QList<IssueGroup> &digest() const { return m_digest; }
    int limit() const { return m_limit; }
    bool isSubscribed() const { return m_subscription.has_value(); }

    /// Groups entries (newest first) by code and message, in the order of each group's newest issue,
    /// keeping the first groupLimit groups; a group's count covers all its entries.
    static QList<IssueGroup> makeDigest(const QList<CaptureIssue> &entries, int groupLimit);

signals:
    void entriesChanged();
    void digestChanged();
    void subscriptionChanged();

private:
    static QCoro::Task<> consume(QPointer<IssueLog> log, std::shared_ptr<IssueReporter::Stream> stream);
    void insert(CaptureIssue issue);
    void updateDigest();

    QList<CaptureIssue> m_entries;
    QList<IssueGroup> m_digest;
    const int m_limit;
    std::optional<QString> m_signedInAccount;
    std::optional<QCoro::Task<>> m_subscription;
    std::shared_ptr<IssueReporter::Stream> m_stream;
};

} // namespace velmora
