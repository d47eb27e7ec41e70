/*
 * Tests how capture issues become crash-reporting records. EventThrottle admits one event per key
 * each minute and returns how many repeats it held back since the last admission, or nothing when
 * it holds an issue back. IssueTelemetry maps an issue to a level, a breadcrumb, an optional event
 * and log data. forward sends these to a client through the throttle, and start subscribes to an
 * IssueReporter and forwards each issue using a client and a clock supplied as functions. The
 * client tests send to a LoopbackReceiver and read what was sent from a ClientRecorder attached to
 * the options.
 */
#include "VelmoraCaptureCore/diagnostics/IssueTelemetry.h"

#include "Platform/CrashReportingClient.h"
#include "VelmoraCaptureCore/diagnostics/EventThrottle.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "ClientRecorder.h"
#include "LoopbackReceiver.h"
#include "Printers.h"
#include "support/Coro.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using velmora::CaptureIssue;
using velmora::CrashReport;
using velmora::CrashReportingClient;
using velmora::EventThrottle;
using velmora::IssueReporter;
using velmora::IssueTelemetry;
using velmora::test::ClientRecorder;
using velmora::test::LoopbackReceiver;
using velmora::test::waitUntil;
using Code = CaptureIssue::Code;
using Severity = CaptureIssue::Severity;
using Level = CrashReport::Level;
using namespace std::chrono_literals;

namespace {

// Fixed base time; every time in these tests is an offset from it.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

CaptureIssue issue(Severity severity, Code code, CaptureIssue::Metadata metadata = {})
{
    return CaptureIssue(severity, code, QStringLiteral("Something happened."), std::move(metadata));
}

TEST(EventThrottleTest, LetsOnePerCodeAndLevelThroughEachMinute)
{
    struct Step
    {
        Severity severity;
        Code code;
        int seconds; // after t0
        // The held-back count admit should return, or nullopt when it holds this issue back.
        std::optional<int> expected;
    };
    // Failed mixFailed is admitted at 0. At 61 it is admitted with 2, because 10 and 59 were held
    // back. At 121, exactly 60 s later, it is admitted with 0. When the clock goes back from 130
    // to 100, it is admitted with 1, counting the one at 130, so a backward clock restarts the
    // window.
    const Step steps[] = {
        { Severity::failed, Code::mixFailed, 0, 0 },
        { Severity::failed, Code::mixFailed, 10, std::nullopt },
        { Severity::degraded, Code::mixFailed, 1, 0 }, // another level, another key
        { Severity::failed, Code::uploadFailed, 1, 0 }, // another code
        { Severity::failed, Code::mixFailed, 59, std::nullopt },
        { Severity::failed, Code::mixFailed, 61, 2 },
        { Severity::failed, Code::mixFailed, 121, 0 }, // exactly 60 s after the last admission
        { Severity::failed, Code::mixFailed, 130, std::nullopt },
        { Severity::failed, Code::mixFailed, 100, 1 }, // the clock went back
        { Severity::failed, Code::mixFailed, 101, std::nullopt },
    };
    EventThrottle throttle;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.seconds);
        EXPECT_EQ(throttle.admit(issue(step.severity, step.code), t0.addSecs(step.seconds)), step.expected);
    }
}

TEST(EventThrottleTest, ExpectedAndUnexpectedFailuresOfOneCodeAreCountedApart)
{
    EventThrottle throttle;
    const CaptureIssue expected = issue(Severity::failed, Code::sourceProducedNothing);
    // Same code and severity, but the silent metadata keeps this failure's count apart from the
    // plain one's, so both are admitted at t0.
    const CaptureIssue defect = issue(
        Severity::failed, Code::sourceProducedNothing, { { QStringLiteral("silent"), QStringLiteral("microphone") } });
    EXPECT_EQ(throttle.admit(expected, t0), 0);
    EXPECT_EQ(throttle.admit(defect, t0), 0);
    EXPECT_EQ(throttle.admit(defect, t0.addSecs(1)), std::nullopt);
}

TEST(IssueTelemetryTest, TheLevelFingerprintAndTagFollowTheIssue)
{
    struct Case
    {
        Severity severity;
        Code code;
        Level level;
        const char *fingerprintEnd; // nullptr: no event
    };
    // Each row pairs an issue with its expected level and the last part of its event fingerprint;
    // only failed issues get an event here.
    const Case cases[] = {
        { Severity::degraded, Code::ringOverrun, Level::info, nullptr },
        { Severity::degraded, Code::sleptDuringCapture, Level::info, nullptr },
        { Severity::failed, Code::sleptDuringCapture, Level::warning, "expected" },
        { Severity::failed, Code::permissionDenied, Level::warning, "expected" },
        { Severity::failed, Code::mixFailed, Level::error, "defect" },
        { Severity::failed, Code::uploadFailed, Level::error, "defect" },
    };
    for (const Case &c : cases) {
        const CaptureIssue reported
            = issue(c.severity, c.code, { { QStringLiteral("source"), QStringLiteral("microphone") } });
        SCOPED_TRACE(CaptureIssue::rawValue(c.code).toStdString());
        EXPECT_EQ(IssueTelemetry::level(reported), c.level);

        // The second argument is the held-back count; 0 adds no suppressedRepeats entry, as the
        // next test shows.
        const CrashReport::Breadcrumb crumb = IssueTelemetry::makeBreadcrumb(reported, 0);
        EXPECT_EQ(crumb.level, c.level);
        EXPECT_EQ(crumb.category, QStringLiteral("capture"));
        EXPECT_EQ(crumb.message, reported.message);
        EXPECT_EQ(crumb.timestamp, reported.occurredAt);

        const auto event = IssueTelemetry::makeEvent(reported, 0);
        ASSERT_EQ(event.has_value(), c.fingerprintEnd != nullptr);
        if (!event)
            continue;
        EXPECT_EQ(event->level, c.level);
        EXPECT_EQ(event->message->formatted, reported.message);
        EXPECT_EQ(event->timestamp, reported.occurredAt);
        // The fingerprint is capture, then the code's raw name, then expected or defect.
        EXPECT_EQ(event->fingerprint,
            (QStringList {
                QStringLiteral("capture"), CaptureIssue::rawValue(c.code), QString::fromLatin1(c.fingerprintEnd) }));
        EXPECT_EQ(event->tags,
            (QMap<QString, QString> { { QStringLiteral("capture.code"), CaptureIssue::rawValue(c.code) } }));
        // extra carries the metadata; the code goes in the tags instead, and a held-back count of
        // 0 adds nothing.
        EXPECT_EQ(event->extra, (QVariantMap { { QStringLiteral("source"), QStringLiteral("microphone") } }));
    }
}

TEST(IssueTelemetryTest, TheDataCarriesTheCodeAndTheHeldBackCount)
{
    const CaptureIssue plain
        = issue(Severity::failed, Code::mixFailed, { { QStringLiteral("error"), QStringLiteral("disk full") } });
    // dataMap adds code to the metadata, and suppressedRepeats appears only once the count is
    // above zero.
    EXPECT_EQ(IssueTelemetry::dataMap(plain, 0),
        (QMap<QString, QString> { { QStringLiteral("error"), QStringLiteral("disk full") },
            { QStringLiteral("code"), QStringLiteral("mixFailed") } }));
    EXPECT_EQ(IssueTelemetry::dataMap(plain, 3).value(QStringLiteral("suppressedRepeats")), QStringLiteral("3"));
    // The event's extra gets suppressedRepeats but not code, which the event carries as a tag.
    EXPECT_EQ(IssueTelemetry::makeEvent(plain, 3)->extra,
        (QVariantMap { { QStringLiteral("error"), QStringLiteral("disk full") },
            { QStringLiteral("suppressedRepeats"), QStringLiteral("3") } }));

    // The metadata's own "code" stays; the tag still names the issue's code.
    const CaptureIssue ownCode
        = issue(Severity::failed, Code::uploadFailed, { { QStringLiteral("code"), QStringLiteral("503") } });
    EXPECT_EQ(IssueTelemetry::dataMap(ownCode, 0).value(QStringLiteral("code")), QStringLiteral("503"));
    EXPECT_EQ(IssueTelemetry::makeEvent(ownCode, 0)->tags->value(QStringLiteral("capture.code")),
        QStringLiteral("uploadFailed"));
}

class IssueTelemetryClientTest : public ::testing::Test
{
protected:
    // The recorder is attached to the options before the client is made from them.
    void SetUp() override
    {
        CrashReportingClient::Options options;
        options.dsn = m_receiver.dsn();
        options.enableLogs = true;
        m_recorder.attach(options);
        m_client = std::make_shared<CrashReportingClient>(options, m_folder.path());
    }

    QTemporaryDir m_folder;
    LoopbackReceiver m_receiver;
    ClientRecorder m_recorder;
    std::shared_ptr<CrashReportingClient> m_client;
};

TEST_F(IssueTelemetryClientTest, RepeatsWithinAMinuteAreHeldBackAndCountedOnTheNextRecord)
{
    EventThrottle throttle;
    const CaptureIssue failure = issue(Severity::failed, Code::mixFailed);
    // 0 s is admitted, 10 s is held back and 61 s is admitted with a count of 1. That gives two
    // events, two log entries and two breadcrumbs.
    IssueTelemetry::forward(failure, m_client.get(), throttle, t0);
    IssueTelemetry::forward(failure, m_client.get(), throttle, t0.addSecs(10));
    IssueTelemetry::forward(failure, m_client.get(), throttle, t0.addSecs(61));

    ASSERT_TRUE(waitUntil([&] { return m_recorder.events().size() == 2 && m_recorder.entries().size() == 2; }));
    // Waits 200 ms more on a condition that never holds, so that anything arriving late would show
    // in the counts below.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(m_recorder.events().size(), 2);
    EXPECT_EQ(m_recorder.entries().size(), 2);

    const auto crumbs = m_client->breadcrumbs();
    ASSERT_EQ(crumbs.size(), 2);
    EXPECT_FALSE(crumbs[0].data->contains(QStringLiteral("suppressedRepeats")));
    EXPECT_EQ(crumbs[1].data->value(QStringLiteral("suppressedRepeats")), QStringLiteral("1"));
    const auto events = m_recorder.events();
    EXPECT_EQ(events[0].level, Level::error);
    EXPECT_FALSE(events[0].extra->contains(QStringLiteral("suppressedRepeats")));
    EXPECT_EQ(events[1].extra->value(QStringLiteral("suppressedRepeats")), QStringLiteral("1"));
    // The event carries the breadcrumb made for it.
    EXPECT_EQ(events[1].breadcrumbs.size(), 2);
    const auto entries = m_recorder.entries();
    EXPECT_EQ(entries[1].level, Level::error);
    EXPECT_EQ(entries[1].body, failure.message);
    EXPECT_EQ(entries[1].attributes.value(QStringLiteral("suppressedRepeats")), QStringLiteral("1"));
    EXPECT_EQ(entries[1].attributes.value(QStringLiteral("code")), QStringLiteral("mixFailed"));
}

TEST_F(IssueTelemetryClientTest, ADegradedIssueLeavesABreadcrumbAndALogEntryButNoEvent)
{
    EventThrottle throttle;
    IssueTelemetry::forward(issue(Severity::degraded, Code::ringOverrun), m_client.get(), throttle, t0);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.entries().size() == 1; }));
    // The log entry takes the info level that degraded maps to.
    EXPECT_EQ(m_recorder.entries().first().level, Level::info);
    EXPECT_EQ(m_client->breadcrumbs().size(), 1);
    EXPECT_TRUE(m_recorder.events().isEmpty());
}

TEST_F(IssueTelemetryClientTest, IssuesOfADisabledTimeAreNeitherSentNorCounted)
{
    EventThrottle throttle;
    // A client made with default options.
    CrashReportingClient disabled({}, m_folder.path());
    const CaptureIssue failure = issue(Severity::failed, Code::deleteFailed);
    for (int i = 0; i < 3; ++i)
        IssueTelemetry::forward(failure, &disabled, throttle, t0.addSecs(i));
    // A null client is accepted and likewise leaves nothing counted.
    IssueTelemetry::forward(failure, nullptr, throttle, t0.addSecs(4));

    // The first issue sent through a working client carries no suppressedRepeats, so the four
    // earlier ones went uncounted.
    IssueTelemetry::forward(failure, m_client.get(), throttle, t0.addSecs(5));
    ASSERT_TRUE(waitUntil([&] { return m_recorder.events().size() == 1; }));
    EXPECT_FALSE(m_recorder.events().first().extra->contains(QStringLiteral("suppressedRepeats")));
}

TEST_F(IssueTelemetryClientTest, IssuesFromSeveralThreadsReachTheClientOnceEach)
{
    IssueReporter reporter;
    EventThrottle throttle;
    // Each forwarding happens a minute after the one before, so that the throttle holds nothing back.
    std::atomic<int> minutes = 0;
    // The provider hands out the fixture's client, and the clock moves 61 s on each call, so every
    // forwarded issue is admitted.
    auto bridge = IssueTelemetry::start(
        reporter, [this] { return m_client; }, throttle, [&] { return t0.addSecs(61 * minutes++); });

    // Within the reporter's 64 waiting issues, so none may be lost however late the bridge runs.
    constexpr int threads = 4;
    constexpr int perThread = 16;
    std::vector<std::thread> reporters;
    for (int t = 0; t < threads; ++t)
        reporters.emplace_back([&reporter, t] {
            for (int i = 0; i < perThread; ++i)
                reporter.report(CaptureIssue(
                    Severity::failed, Code::bufferWriteFailed, QStringLiteral("issue %1-%2").arg(t).arg(i)));
        });
    for (std::thread &thread : reporters)
        thread.join();

    // Waits for at least 64 of each, then 200 ms more, so any extra record would show as a wrong
    // count.
    ASSERT_TRUE(waitUntil([&] {
        return m_recorder.entries().size() >= threads * perThread && m_recorder.events().size() >= threads * perThread;
    }));
    waitUntil([] { return false; }, 200ms);
    QStringList bodies;
    for (const CrashReport::LogEntry &entry : m_recorder.entries())
        bodies.append(entry.body);
    EXPECT_EQ(bodies.size(), threads * perThread);
    // Distinct bodies show that each issue was sent once and none was sent twice in place of
    // another.
    EXPECT_EQ(QSet<QString>(bodies.cbegin(), bodies.cend()).size(), threads * perThread);
    EXPECT_EQ(m_recorder.events().size(), threads * perThread);
    for (const CrashReport::Breadcrumb &crumb : m_client->breadcrumbs())
        EXPECT_EQ(crumb.category, QStringLiteral("capture"));

    // Dropping the handle ends the forwarding.
    bridge.reset();
    reporter.report(CaptureIssue(Severity::failed, Code::bufferWriteFailed, QStringLiteral("after")));
    waitUntil([] { return false; }, 200ms);
    // Still 64 entries after the wait, so the late report was not forwarded.
    EXPECT_EQ(m_recorder.entries().size(), threads * perThread);
}

TEST_F(IssueTelemetryClientTest, TheDefaultBridgeForwardsToTheProcessWideClient)
{
    CrashReportingClient::Options options;
    options.dsn = m_receiver.dsn();
    options.enableLogs = true;
    ClientRecorder recorder;
    recorder.attach(options);
    // Starts the process-wide client in its own subfolder, apart from the fixture's client.
    CrashReportingClient::start(options, m_folder.path() + QStringLiteral("/process"));

    IssueReporter reporter;
    // start with only a reporter sends to the client started by CrashReportingClient::start.
    auto bridge = IssueTelemetry::start(reporter);
    reporter.report(CaptureIssue(Severity::failed, Code::loginItemFailed, QStringLiteral("Login item failed.")));
    ASSERT_TRUE(waitUntil([&] { return recorder.events().size() == 1; }));
    // Fingerprint element 1 is the code's raw name.
    EXPECT_EQ(recorder.events().first().fingerprint.value(1), QStringLiteral("loginItemFailed"));
    bridge.reset();
    // Shuts down the process-wide client so it does not outlive this test.
    CrashReportingClient::shutdown();
}

} // namespace
