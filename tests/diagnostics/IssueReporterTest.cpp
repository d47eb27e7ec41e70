/*
 * Tests IssueReporter: report gives each issue a fresh id, scrubs its message and metadata, writes
 * one line to the Issues logging category and hands a copy to each current subscription. Each
 * subscription is a Stream with a 64-issue buffer that keeps the newest. A stream is read with
 * tryReceive, with a blocking receive that takes a timeout, or with the awaitable next. The
 * fixture installs a Qt message handler that records lines into a mutex-guarded static vector and
 * restores the previous handler afterwards.
 */
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "support/Coro.h"

#include <QCoroTask>
#include <QThread>

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using velmora::CaptureIssue;
using velmora::IssueReporter;
using velmora::test::waitUntil;
using Code = CaptureIssue::Code;
using Severity = CaptureIssue::Severity;
using namespace std::chrono_literals;

namespace {

struct LogLine
{
    QtMsgType type;
    QString category;
    QString message;
};

// Captures what the reporter writes to the "Issues" category.
class IssueReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handler can be called from any thread, so the lines are guarded; the previous
        // handler is kept for TearDown.
        std::lock_guard guard(s_lock);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&IssueReporterTest::capture);
    }
    void TearDown() override { qInstallMessageHandler(s_previous); }

    static std::vector<LogLine> lines()
    {
        std::lock_guard guard(s_lock);
        // Returns a copy so callers can iterate without holding the lock.
        return s_lines;
    }

    static CaptureIssue numbered(int thread, int n)
    {
        return CaptureIssue(Severity::degraded, Code::ringOverrun, QStringLiteral("overrun"),
            { { QStringLiteral("thread"), QString::number(thread) }, { QStringLiteral("n"), QString::number(n) } });
    }

    static std::vector<int> numbers(const std::vector<CaptureIssue> &issues)
    {
        std::vector<int> result;
        for (const auto &issue : issues)
            result.push_back(issue.metadata.value(QStringLiteral("n")).toInt());
        return result;
    }

    static std::vector<CaptureIssue> drain(const IssueReporter::Stream &stream)
    {
        std::vector<CaptureIssue> issues;
        // tryReceive gives an empty optional once nothing is buffered, which ends the loop.
        while (auto issue = stream.tryReceive())
            issues.push_back(*issue);
        return issues;
    }

private:
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard guard(s_lock);
        s_lines.push_back({ type, QString::fromLatin1(context.category), message });
    }

    static inline std::mutex s_lock;
    static inline std::vector<LogLine> s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

TEST_F(IssueReporterTest, ReportedRecordIsRestampedAndScrubbed)
{
    IssueReporter reporter;
    const auto stream = reporter.subscribe();
    CaptureIssue issue(Severity::failed, Code::uploadFailed,
        QStringLiteral("Upload to https://store.example/o.wav?X-Sig=abc failed for eyJa.eyJb.c."),
        { { QStringLiteral("accessToken"), QStringLiteral("secret-value") },
            { QStringLiteral("recordingID"), QStringLiteral("ABCD1234") },
            { QStringLiteral("error"), QStringLiteral("HTTP 403") } });
    // A fixed time lets the test check that reporting keeps occurredAt unchanged.
    issue.occurredAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const CaptureIssue original = issue;

    // Reporting twice shows that each delivered copy gets its own fresh id.
    reporter.report(issue);
    reporter.report(issue);
    const auto received = drain(stream);
    ASSERT_EQ(received.size(), 2u);
    const CaptureIssue &first = received[0];
    EXPECT_NE(first.id, issue.id);
    EXPECT_NE(received[1].id, first.id);
    EXPECT_EQ(first.occurredAt, issue.occurredAt);
    EXPECT_EQ(first.severity, Severity::failed);
    EXPECT_EQ(first.code, Code::uploadFailed);
    // The query string and the token-shaped text are replaced with markers; the rest of the
    // message stays.
    EXPECT_EQ(
        first.message, QStringLiteral("Upload to https://store.example/o.wav?[REDACTED] failed for [REDACTED_JWT]."));
    // accessToken is redacted whole, recordingID keeps only its last four characters behind
    // asterisks, and error is left as it was.
    const CaptureIssue::Metadata expectedMetadata { { QStringLiteral("accessToken"), QStringLiteral("[REDACTED]") },
        { QStringLiteral("recordingID"), QStringLiteral("****1234") },
        { QStringLiteral("error"), QStringLiteral("HTTP 403") } };
    EXPECT_EQ(first.metadata, expectedMetadata);

    // report works on its own copy, so the passed-in issue keeps its id, message and metadata.
    EXPECT_EQ(issue.id, original.id) << "the caller's record is left alone";
    EXPECT_EQ(issue.message, original.message);
    EXPECT_EQ(issue.metadata, original.metadata);
}

TEST_F(IssueReporterTest, LogsOneScrubbedLinePerIssueAtItsSeverity)
{
    IssueReporter reporter;
    reporter.report(CaptureIssue(Severity::degraded, Code::ringOverrun, QStringLiteral("Audio was lost.")));
    reporter.report(CaptureIssue(Severity::failed, Code::mixFailed, QStringLiteral("Bearer abc123 at http://h/x?t=1")));
    std::vector<LogLine> issueLines;
    for (const auto &line : lines()) {
        if (line.category == u"co.velmora.VelmoraCapture.Issues")
            issueLines.push_back(line);
    }
    ASSERT_EQ(issueLines.size(), 2u);
    // Degraded logs as info and failed as critical, each line prefixed with the code in brackets.
    EXPECT_EQ(issueLines[0].type, QtInfoMsg);
    EXPECT_EQ(issueLines[0].message, QStringLiteral("[ringOverrun] Audio was lost."));
    EXPECT_EQ(issueLines[1].type, QtCriticalMsg);
    // The bearer token and the query are scrubbed in the log line as well.
    EXPECT_EQ(issueLines[1].message, QStringLiteral("[mixFailed] Bearer [REDACTED] at http://h/x?[REDACTED]"));
}

TEST_F(IssueReporterTest, SubscriberThatNeverReadsKeepsTheNewest64)
{
    IssueReporter reporter;
    const auto stream = reporter.subscribe();
    for (int n = 1; n <= 100; ++n)
        reporter.report(numbered(0, n));
    // 100 reports into a 64-slot buffer drop the oldest 36, which leaves n from 37 to 100 in
    // order.
    std::vector<int> expected(64);
    std::iota(expected.begin(), expected.end(), 37);
    EXPECT_EQ(numbers(drain(stream)), expected);
}

TEST_F(IssueReporterTest, IssuesReportedBeforeSubscribingAreNotDelivered)
{
    IssueReporter reporter;
    reporter.report(numbered(0, 1));
    const auto stream = reporter.subscribe();
    reporter.report(numbered(0, 2));
    // Only the issue reported after subscribe arrives; earlier ones are not replayed.
    EXPECT_EQ(numbers(drain(stream)), std::vector { 2 });
}

TEST_F(IssueReporterTest, EndedStreamsLeaveTheSubscribers)
{
    IssueReporter reporter;
    auto kept = reporter.subscribe();
    {
        auto dropped = reporter.subscribe();
        auto cancelled = reporter.subscribe();
        EXPECT_EQ(reporter.subscriberCount(), 3u);
        // Cancelling removes the subscription at once; dropping a stream at the end of its scope
        // removes it too.
        cancelled.cancel();
        EXPECT_EQ(reporter.subscriberCount(), 2u);
    }
    EXPECT_EQ(reporter.subscriberCount(), 1u);
    reporter.report(numbered(0, 1));
    EXPECT_EQ(numbers(drain(kept)), std::vector { 1 });
}

TEST_F(IssueReporterTest, StreamOutlivingTheReporterEndsAfterItsBufferedIssues)
{
    auto reporter = std::make_unique<IssueReporter>();
    auto stream = reporter->subscribe();
    reporter->report(numbered(0, 1));
    reporter.reset();
    // Issues buffered before the reporter was destroyed can still be read, and after them the
    // stream reports that it has ended.
    EXPECT_EQ(numbers(drain(stream)), std::vector { 1 });
    EXPECT_TRUE(stream.isEnded());
    stream.cancel(); // its termination finds no reporter and does nothing
}

QCoro::Task<> collectOnGuiThread(
    std::shared_ptr<IssueReporter::Stream> stream, std::vector<CaptureIssue> *issues, int expected, bool *done)
{
    // Collects until the expected number of issues arrive or next gives an empty optional; done
    // tells the test the coroutine has finished.
    while (static_cast<int>(issues->size()) < expected) {
        std::optional<CaptureIssue> issue = co_await stream->next();
        if (!issue)
            break;
        issues->push_back(std::move(*issue));
    }
    *done = true;
}

// Several threads report at once while other threads subscribe and drop streams, one subscriber drains on
// the GUI thread, one on a plain thread and one never reads until the end: each gets every issue (there
// are exactly 64), and issues from one thread keep their order.
TEST_F(IssueReporterTest, ConcurrentReportersReachEverySubscriberInPerThreadOrder)
{
    constexpr int threads = 8;
    constexpr int perThread = 8;
    constexpr int total = threads * perThread;
    // Exactly 64 issues fit the buffer, so the idle subscriber, which reads only at the end, loses
    // none.
    static_assert(total == IssueReporter::streamCapacity);

    IssueReporter reporter;
    const auto idle = reporter.subscribe();
    // Shared with the coroutine, which holds its own reference for as long as it runs.
    auto guiStream = std::make_shared<IssueReporter::Stream>(reporter.subscribe());
    std::vector<CaptureIssue> onGui;
    bool guiDone = false;
    // Started here and resumed on the GUI thread as issues arrive; guiDone shows when it has
    // finished.
    collectOnGuiThread(guiStream, &onGui, total, &guiDone);

    std::vector<CaptureIssue> onWorker;
    // The thread owns its stream. receive blocks up to 10 s for each issue, and a timeout ends the
    // loop so the size check fails instead of hanging.
    std::thread blockingReader([stream = reporter.subscribe(), &onWorker]() {
        while (onWorker.size() < total) {
            auto issue = stream.receive(10s);
            if (!issue)
                break;
            onWorker.push_back(*issue);
        }
    });

    std::atomic<bool> go = false;
    std::atomic<bool> reportersDone = false;
    // Subscribes and drops streams over and over while reports go out, so the subscriber list
    // changes during delivery.
    std::thread churn([&] {
        while (!reportersDone) {
            auto transient = reporter.subscribe();
            transient.tryReceive();
        }
    });
    std::vector<std::thread> reporters;
    for (int t = 0; t < threads; ++t) {
        reporters.emplace_back([&, t] {
            // All reporters wait on go, so they start together and their reports interleave.
            while (!go)
                std::this_thread::yield();
            for (int n = 0; n < perThread; ++n)
                reporter.report(numbered(t, n));
        });
    }
    go = true;
    for (auto &thread : reporters)
        thread.join();
    reportersDone = true;
    churn.join();
    blockingReader.join();
    ASSERT_TRUE(waitUntil([&] { return guiDone; }));

    // Each subscriber must get all 64 issues from all 8 threads, with each thread's n running 0 to
    // 7 in order; order across threads is not checked.
    const auto check = [&](const std::vector<CaptureIssue> &issues, const char *who) {
        ASSERT_EQ(issues.size(), static_cast<size_t>(total)) << who;
        std::map<int, std::vector<int>> byThread;
        for (const auto &issue : issues)
            byThread[issue.metadata.value(QStringLiteral("thread")).toInt()].push_back(
                issue.metadata.value(QStringLiteral("n")).toInt());
        ASSERT_EQ(byThread.size(), static_cast<size_t>(threads)) << who;
        for (const auto &[thread, ns] : byThread) {
            std::vector<int> expected(perThread);
            std::iota(expected.begin(), expected.end(), 0);
            EXPECT_EQ(ns, expected) << who << " thread " << thread;
        }
    };
    check(onGui, "GUI-thread subscriber");
    check(onWorker, "blocking subscriber");
    check(drain(idle), "idle subscriber");
    // The worker's stream ended with its thread, and each of churn's transient streams was
    // dropped.
    EXPECT_EQ(reporter.subscriberCount(), 2u) << "only the idle and GUI streams are left";
    // Ends the GUI stream's subscription while the reporter still exists.
    guiStream->cancel();
}

} // namespace
