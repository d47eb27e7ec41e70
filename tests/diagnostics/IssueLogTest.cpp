/*
 * Tests IssueLog, which takes issues from an IssueReporter subscription on the GUI thread, keeps
 * the newest 500 newest first and keeps a digest of groups. makeDigest is tested directly: issues
 * group by code and message, each group shows its newest issue with a full count, and only the
 * given number of groups is kept, newest first. The fixture counts the log's change signals and
 * notes any digestChanged emitted off the GUI thread. reportAndWait paces reports so the
 * reporter's 64-issue stream never drops any.
 */
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"

#include "support/Coro.h"

#include <QThread>

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using velmora::CaptureIssue;
using velmora::IssueGroup;
using velmora::IssueLog;
using velmora::IssueReporter;
using velmora::test::waitUntil;
using Code = CaptureIssue::Code;
using Severity = CaptureIssue::Severity;

namespace {

CaptureIssue issue(Code code, const QString &message, CaptureIssue::Metadata metadata = {})
{
    return CaptureIssue(Severity::failed, code, message, std::move(metadata));
}

QStringList messagesOf(const QList<IssueGroup> &groups)
{
    QStringList result;
    for (const auto &group : groups)
        result.append(group.issue.message);
    return result;
}

TEST(IssueLogDigestTest, GroupsByCodeAndMessageNewestGroupFirst)
{
    // Newest first.
    const QList<CaptureIssue> entries {
        issue(Code::mixFailed, QStringLiteral("A"), { { QStringLiteral("n"), QStringLiteral("3") } }),
        issue(Code::ringOverrun, QStringLiteral("B")),
        issue(Code::mixFailed, QStringLiteral("A"), { { QStringLiteral("n"), QStringLiteral("2") } }),
        issue(Code::uploadFailed, QStringLiteral("A")),
        CaptureIssue(
            Severity::degraded, Code::mixFailed, QStringLiteral("A"), { { QStringLiteral("n"), QStringLiteral("1") } }),
    };
    // Five entries make three groups: the two mixFailed "A" issues and the degraded one fold
    // together with a count of 3, and the limit of 20 cuts nothing.
    const auto digest = IssueLog::makeDigest(entries, 20);
    ASSERT_EQ(digest.size(), 3);
    EXPECT_EQ(digest[0].issue.id, entries[0].id) << "a group shows its newest issue";
    EXPECT_EQ(digest[0].count, 3) << "metadata and severity do not split a group";
    EXPECT_EQ(digest[1].issue.id, entries[1].id);
    EXPECT_EQ(digest[1].count, 1);
    EXPECT_EQ(digest[2].issue.code, Code::uploadFailed) << "the same message under another code is its own group";
    EXPECT_EQ(digest[2].count, 1);
}

TEST(IssueLogDigestTest, KeepsTheGroupsOfTheNewestIssuesWithFullCounts)
{
    QList<CaptureIssue> entries;
    // Messages 24 down to 0 are appended in order, so the list is newest first like the log's
    // entries.
    for (int i = 24; i >= 0; --i)
        entries.append(issue(Code::mixFailed, QString::number(i)));
    // An old repeat of the newest group, beyond the 20th distinct group.
    entries.append(issue(Code::mixFailed, QStringLiteral("24")));
    // The 20 newest groups are 24 down to 5. The trailing repeat of 24 lies past them but still
    // raises that group's count to 2.
    const auto digest = IssueLog::makeDigest(entries, 20);
    ASSERT_EQ(digest.size(), 20);
    EXPECT_EQ(digest.front().issue.message, QStringLiteral("24"));
    EXPECT_EQ(digest.front().count, 2);
    EXPECT_EQ(digest.back().issue.message, QStringLiteral("5"));
    EXPECT_TRUE(IssueLog::makeDigest({}, 20).isEmpty());
}

TEST(IssueLogDigestTest, GroupsCompareByIssueIdAndCountOnly)
{
    const CaptureIssue a = issue(Code::mixFailed, QStringLiteral("A"));
    CaptureIssue sameId = a;
    sameId.message = QStringLiteral("changed");
    // Equality uses only the issue id and count. A changed message with the same id still compares
    // equal, and two issues built alike get different ids.
    EXPECT_EQ((IssueGroup { a, 2 }), (IssueGroup { sameId, 2 }));
    EXPECT_NE((IssueGroup { a, 2 }), (IssueGroup { a, 3 }));
    EXPECT_NE((IssueGroup { a, 1 }), (IssueGroup { issue(Code::mixFailed, QStringLiteral("A")), 1 }));
}

class IssueLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&log, &IssueLog::entriesChanged, [this] { ++entriesChanges; });
        QObject::connect(&log, &IssueLog::digestChanged, [this] {
            ++digestChanges;
            if (QThread::currentThread() != qApp->thread())
                changedOffGuiThread = true;
        });
        QObject::connect(&log, &IssueLog::subscriptionChanged, [this] { ++subscriptionChanges; });
    }

    // The consuming task ends on the event loop once the log is gone.
    void TearDown() override
    {
        // The log goes first, then pending events run, so its consuming task can finish while the
        // fixture is still alive.
        owned.reset();
        QCoreApplication::processEvents();
    }

    // Reports and waits until the log has taken the issue, so that its stream never overflows.
    void reportAndWait(const CaptureIssue &reported)
    {
        const int before = entriesChanges;
        reporter.report(reported);
        ASSERT_TRUE(waitUntil([&] { return entriesChanges > before; }));
    }

    IssueReporter reporter;
    std::unique_ptr<IssueLog> owned = std::make_unique<IssueLog>();
    // Tests use this reference to the owned log; it is no longer valid once TearDown resets owned.
    IssueLog &log = *owned;
    int entriesChanges = 0;
    int digestChanges = 0;
    int subscriptionChanges = 0;
    bool changedOffGuiThread = false;
};

TEST_F(IssueLogTest, TakesIssuesOnlyOnceStartedAndOnTheGuiThread)
{
    EXPECT_EQ(log.limit(), 500);
    EXPECT_FALSE(log.isSubscribed());
    // Nothing is subscribed yet, so this issue never reaches the log.
    reporter.report(issue(Code::mixFailed, QStringLiteral("before start")));
    log.start(reporter);
    EXPECT_TRUE(log.isSubscribed());
    EXPECT_EQ(subscriptionChanges, 1);

    // The report comes from another thread, yet the digest signal must fire only on the GUI
    // thread.
    std::thread worker([this] {
        reporter.report(issue(Code::mixFailed, QStringLiteral("from a worker with https://a.example/?sig=1")));
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return log.entries().size() == 1; }));
    // The log holds the reporter's scrubbed copy, with the query string replaced by the marker.
    EXPECT_EQ(log.entries().front().message, QStringLiteral("from a worker with https://a.example/?[REDACTED]"));
    EXPECT_EQ(log.digest().size(), 1);
    EXPECT_FALSE(changedOffGuiThread);
}

TEST_F(IssueLogTest, KeepsTheNewest500NewestFirst)
{
    log.start(reporter);
    reportAndWait(issue(Code::ringOverrun, QStringLiteral("oldest")));
    // These 499 repeats, with n from 2 to 500, plus the oldest entry fill the log exactly to its
    // limit.
    for (int n = 2; n <= 500; ++n)
        reportAndWait(
            issue(Code::mixFailed, QStringLiteral("repeated"), { { QStringLiteral("n"), QString::number(n) } }));
    ASSERT_EQ(log.entries().size(), 500);
    ASSERT_EQ(log.digest().size(), 2);
    EXPECT_EQ(log.digest()[0].count, 499);
    EXPECT_EQ(log.digest()[1].issue.message, QStringLiteral("oldest"));

    // The 501st entry pushes out the oldest, which removes that group; the repeated group now
    // holds all 500 entries.
    reportAndWait(
        issue(Code::mixFailed, QStringLiteral("repeated"), { { QStringLiteral("n"), QStringLiteral("501") } }));
    ASSERT_EQ(log.entries().size(), 500);
    EXPECT_EQ(log.entries().front().metadata.value(QStringLiteral("n")), QStringLiteral("501"));
    EXPECT_EQ(log.entries().back().metadata.value(QStringLiteral("n")), QStringLiteral("2"));
    ASSERT_EQ(log.digest().size(), 1) << "the group whose last entry fell out is gone";
    EXPECT_EQ(log.digest()[0].count, 500);

    // From here each new entry drops the oldest repeat, so the count stays 500 while the tail
    // moves from n=2 to n=3.
    reportAndWait(
        issue(Code::mixFailed, QStringLiteral("repeated"), { { QStringLiteral("n"), QStringLiteral("502") } }));
    EXPECT_EQ(log.entries().size(), 500);
    EXPECT_EQ(log.digest()[0].count, 500);
    EXPECT_EQ(log.entries().back().metadata.value(QStringLiteral("n")), QStringLiteral("3"));
}

TEST_F(IssueLogTest, DigestOfManyDistinctIssuesHoldsTheNewest20Groups)
{
    log.start(reporter);
    // The log keeps all 25 entries, but the digest keeps only the 20 newest groups, message 25
    // down to message 6.
    for (int n = 1; n <= 25; ++n)
        reportAndWait(issue(Code::mixFailed, QStringLiteral("message %1").arg(n)));
    EXPECT_EQ(log.entries().size(), 25);
    ASSERT_EQ(log.digest().size(), 20);
    EXPECT_EQ(log.digest().front().issue.message, QStringLiteral("message 25"));
    EXPECT_EQ(log.digest().back().issue.message, QStringLiteral("message 6"));
}

TEST_F(IssueLogTest, ARepeatReplacesTheDigestAndNotifies)
{
    log.start(reporter);
    reportAndWait(issue(Code::mixFailed, QStringLiteral("A")));
    reportAndWait(issue(Code::ringOverrun, QStringLiteral("B")));
    const auto before = log.digest();
    const int changes = digestChanges;
    // The repeat moves A's group to the front with a count of 2, and digestChanged fires exactly
    // once.
    reportAndWait(issue(Code::mixFailed, QStringLiteral("A")));
    EXPECT_EQ(digestChanges, changes + 1);
    ASSERT_EQ(log.digest().size(), before.size());
    EXPECT_EQ(messagesOf(log.digest()), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    EXPECT_EQ(log.digest()[0].count, 2);
    // Before the repeat, A's group was second; its shown issue is now the new report.
    EXPECT_NE(log.digest()[0].issue.id, before[1].issue.id);
}

TEST_F(IssueLogTest, BusyGuiThreadLosesTheOldestWaitingIssues)
{
    log.start(reporter);
    // The GUI thread takes nothing while these are reported.
    for (int n = 1; n <= 100; ++n)
        reporter.report(
            issue(Code::mixFailed, QStringLiteral("busy"), { { QStringLiteral("n"), QString::number(n) } }));
    ASSERT_TRUE(waitUntil([&] { return log.entries().size() == 64; }));
    QCoreApplication::processEvents();
    // A further processEvents brings in nothing beyond the 64 buffered issues.
    EXPECT_EQ(log.entries().size(), 64);
    EXPECT_EQ(log.entries().front().metadata.value(QStringLiteral("n")), QStringLiteral("100"));
    EXPECT_EQ(log.entries().back().metadata.value(QStringLiteral("n")), QStringLiteral("37"));
}

TEST(IssueLogLifetimeTest, ALogThatIsGoneLeavesTheReporter)
{
    IssueReporter reporter;
    auto log = std::make_unique<IssueLog>();
    log->start(reporter);
    log->start(reporter);
    EXPECT_EQ(reporter.subscriberCount(), 1u) << "starting again replaces the subscription";
    // Destroying the log ends its subscription, so the later report reaches no subscriber and
    // processing events must not touch the freed log.
    log.reset();
    EXPECT_EQ(reporter.subscriberCount(), 0u);
    reporter.report(issue(Code::mixFailed, QStringLiteral("after")));
    QCoreApplication::processEvents();
}

} // namespace
