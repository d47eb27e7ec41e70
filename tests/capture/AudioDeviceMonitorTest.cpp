/*
 * Drives AudioDeviceMonitor against a live audio server set up by AudioServerGuard, switching the
 * default source and sink and checking both the issues published through the shared IssueReporter
 * and the Change callbacks. Each test builds the monitor on the fixture's connection and reporter,
 * starts it with a handler that appends changes under a mutex, lets it settle so it reads the
 * current defaults, then changes a default and drains the fixture's subscription with
 * takeIssuesUntil. The cases cover changes during a capture, which account the notices belong to
 * in IssueLog, silence after stop, a second start replacing the first, and failure when no server
 * can be reached.
 */
#include "VelmoraCaptureCore/capture/AudioDeviceMonitor.h"
#include "VelmoraCaptureCore/capture/MicRecorder.h"
#include "VelmoraCaptureCore/capture/SystemAudioTap.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/model/Recording.h"

#include "AudioTestSupport.h"
#include "support/Coro.h"
#include "support/Services.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

using velmora::AudioDeviceMonitor;
using velmora::CaptureIssue;
using velmora::IssueReporter;
using velmora::PulseConnection;
using velmora::test::AudioServerGuard;
using velmora::test::takeIssues;
using velmora::test::takeIssuesUntil;
using Change = AudioDeviceMonitor::Change;
using namespace std::chrono_literals;

namespace {

class AudioDeviceMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override { VELMORA_REQUIRE_SERVICES(); }

    // The callback may run on another thread, so each append takes the fixture's mutex; the vector
    // is held by reference and must outlive the watch.
    AudioDeviceMonitor::Handler recorder(std::vector<Change> &changes)
    {
        return [this, &changes](Change change) {
            std::lock_guard guard(m_lock);
            changes.push_back(change);
        };
    }
    // Copies under the same mutex so a comparison never races an append from the monitor.
    std::vector<Change> changes(const std::vector<Change> &list)
    {
        std::lock_guard guard(m_lock);
        return list;
    }
    /// The issues of the monitor itself: those naming the devices before and after.
    static std::vector<CaptureIssue> deviceChanges(const std::vector<CaptureIssue> &issues)
    {
        // The recorders publish their own issues on the same reporter; only those carrying "from"
        // metadata come from the monitor.
        std::vector<CaptureIssue> changes;
        for (const auto &issue : issues)
            if (issue.metadata.contains(QStringLiteral("from")))
                changes.push_back(issue);
        return changes;
    }
    /// Gives a queued bind time to read the defaults before the test changes them.
    static void settle() { QThread::msleep(300); }

    std::mutex m_lock;
    // One connection shared by the recorders and the monitor of each test.
    std::shared_ptr<PulseConnection> m_connection = std::make_shared<PulseConnection>();
    std::shared_ptr<IssueReporter> m_issues = std::make_shared<IssueReporter>();
    // Subscribed when the fixture is built, before any test step runs.
    IssueReporter::Stream m_stream = m_issues->subscribe();
};

} // namespace

TEST_F(AudioDeviceMonitorTest, EachDefaultChangeDuringACaptureRaisesOneIssueAndOneCallback)
{
    AudioServerGuard server;
    const QString otherSink = server.loadNullSink(QStringLiteral("velmora-test-output"));
    // The null sink's monitor source serves as the second microphone.
    const QString otherSource = otherSink + QStringLiteral(".monitor");
    QTemporaryDir dir;
    velmora::MicRecorder mic(m_issues, m_connection);
    velmora::SystemAudioTap tap(m_issues, m_connection);
    // Both sides record, so the monitor's notices are the ones raised during a capture.
    mic.start(QUrl::fromLocalFile(dir.filePath(QStringLiteral("mic.wav"))));
    tap.start(QUrl::fromLocalFile(dir.filePath(QStringLiteral("tap.wav"))));

    AudioDeviceMonitor monitor(m_issues, m_connection);
    std::vector<Change> seen;
    monitor.start(recorder(seen));
    settle();

    // Builds a predicate that stops taking issues once count device changes arrived, each call
    // given at most one second.
    const auto changesNoticed = [](std::size_t count) {
        return [count](const std::vector<CaptureIssue> &taken) { return deviceChanges(taken).size() >= count; };
    };
    server.setDefaultSource(otherSource);
    auto issues = deviceChanges(takeIssuesUntil(m_stream, changesNoticed(1), 1s));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, CaptureIssue::Code::inputConfigChanged);
    EXPECT_EQ(issues[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(issues[0].message,
        QStringLiteral("The microphone device changed — your own audio is now recorded from the new one. Check the "
                       "levels before continuing."));
    // server.source() is the default in force before the test, so "from" names the original
    // device.
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("from")), server.source());
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("to")), otherSource);

    server.setDefaultSink(otherSink);
    issues = deviceChanges(takeIssuesUntil(m_stream, changesNoticed(1), 1s));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, CaptureIssue::Code::outputDeviceChanged);
    EXPECT_EQ(issues[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(issues[0].message,
        QStringLiteral("The audio output device changed — the patient side is now recorded from the new one. Check "
                       "the levels before continuing."));
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("from")), server.sink());
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("to")), otherSink);

    // Changing back is a change too. One side at a time: two changes that the monitor first looks at
    // together are reported in its own order.
    server.setDefaultSource(server.source());
    // Switching back to the original source, awaited before the sink is touched.
    issues = deviceChanges(takeIssuesUntil(m_stream, changesNoticed(1), 1s));
    server.setDefaultSink(server.sink());
    const auto back = deviceChanges(takeIssuesUntil(m_stream, changesNoticed(1), 1s));
    issues.insert(issues.end(), back.begin(), back.end());
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("from")), otherSource);
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("to")), server.source());
    EXPECT_EQ(issues[1].metadata.value(QStringLiteral("from")), otherSink);
    EXPECT_EQ(issues[1].metadata.value(QStringLiteral("to")), server.sink());
    // Four switches give exactly four callbacks, in the order the defaults were changed.
    EXPECT_EQ(changes(seen), (std::vector<Change> { Change::input, Change::output, Change::input, Change::output }));

    monitor.stop();
    EXPECT_TRUE(mic.stop());
    EXPECT_TRUE(tap.stop());
}

TEST_F(AudioDeviceMonitorTest, TheDeviceNoticesOfAVisitAreShownToItsClinicianAlone)
{
    AudioServerGuard server;
    const QString otherSink = server.loadNullSink(QStringLiteral("velmora-test-output"));
    const QString otherSource = otherSink + QStringLiteral(".monitor");
    const QString clinician = velmora::Recording::accountHash(QStringLiteral("clinician@example.test"));
    const QString colleague = velmora::Recording::accountHash(QStringLiteral("colleague@example.test"));
    // The colleague signed in while the clinician's visit records.
    auto log = std::make_unique<velmora::IssueLog>();
    // The log follows the reporter while the colleague is signed in, so the visit's notices must
    // not show in the colleague's digest.
    log->start(*m_issues);
    log->setSignedInAccount(colleague);
    // A second subscription of its own, read only by awaitNotice.
    IssueReporter::Stream watched = m_issues->subscribe();

    QTemporaryDir dir;
    velmora::MicRecorder mic(m_issues, m_connection);
    mic.start(QUrl::fromLocalFile(dir.filePath(QStringLiteral("mic.wav"))), clinician);
    AudioDeviceMonitor monitor(m_issues, m_connection);
    std::vector<Change> seen;
    monitor.start(recorder(seen), clinician);
    settle();

    const QString micEnded = QStringLiteral(
        "The microphone device changed — your own audio may no longer be recording. Check the levels before "
        "continuing.");
    std::vector<CaptureIssue> reported;
    const auto toldOf = [](const QString &message) {
        return [message](const std::vector<CaptureIssue> &issues) {
            return std::any_of(
                issues.begin(), issues.end(), [&](const CaptureIssue &i) { return i.message == message; });
        };
    };
    // Keeps everything taken in reported and checks the whole list, so a notice that arrived with
    // an earlier batch still counts.
    const auto awaitNotice = [&](const QString &message) {
        for (CaptureIssue &issue : takeIssuesUntil(watched, toldOf(message), 0ms))
            reported.push_back(std::move(issue));
        return toldOf(message)(reported);
    };
    server.setDefaultSource(otherSource);
    ASSERT_TRUE(awaitNotice(AudioDeviceMonitor::inputChangedMessage));
    server.setDefaultSink(otherSink);
    ASSERT_TRUE(awaitNotice(AudioDeviceMonitor::outputChangedMessage));
    // The server ends the microphone's stream.
    bool killed = false;
    // Finds the microphone's stream by its name; killed stays false if no such stream is listed or
    // the kill fails.
    for (const auto &output : m_connection->sourceOutputs()) {
        if (output.name == QStringLiteral("Velmora Capture recording"))
            killed = server.killSourceOutput(output.index);
    }
    ASSERT_TRUE(killed);
    ASSERT_TRUE(awaitNotice(micEnded));

    for (const CaptureIssue &issue : reported)
        EXPECT_EQ(issue.account, clinician) << issue.message.toStdString();
    // Waits until the log holds at least as many entries as were reported before judging its
    // digest.
    ASSERT_TRUE(velmora::test::waitUntil([&] { return log->entries().size() >= qsizetype(reported.size()); }));
    EXPECT_TRUE(log->digest().isEmpty()) << "none of it is the colleague's";
    // Signed in as the clinician, all three notices must appear.
    log->setSignedInAccount(clinician);
    QStringList shown;
    for (const velmora::IssueGroup &group : log->digest())
        shown << group.issue.message;
    for (const QString &message :
        { AudioDeviceMonitor::inputChangedMessage, AudioDeviceMonitor::outputChangedMessage, micEnded })
        EXPECT_TRUE(shown.contains(message)) << message.toStdString();

    monitor.stop();
    mic.stop();
    // Its reading task ends at a later turn of the event loop.
    log.reset();
    QCoreApplication::processEvents();
}

TEST_F(AudioDeviceMonitorTest, AfterStopNothingIsReported)
{
    AudioServerGuard server;
    const QString otherSink = server.loadNullSink(QStringLiteral("velmora-test-output"));
    AudioDeviceMonitor monitor(m_issues, m_connection);
    std::vector<Change> seen;
    monitor.start(recorder(seen));
    // Stopped before settle, so the monitor has no time to report anything.
    monitor.stop();
    settle();
    server.setDefaultSink(otherSink);
    EXPECT_TRUE(takeIssues(m_stream, 700ms).empty());
    EXPECT_TRUE(changes(seen).empty());
}

TEST_F(AudioDeviceMonitorTest, ASecondStartReplacesTheFirstWatch)
{
    AudioServerGuard server;
    const QString otherSink = server.loadNullSink(QStringLiteral("velmora-test-output"));
    AudioDeviceMonitor monitor(m_issues, m_connection);
    std::vector<Change> first, second;
    monitor.start(recorder(first));
    settle();
    server.setDefaultSink(otherSink);
    // Stops at the first issue taken, within 700 ms.
    const auto one = [](const std::vector<CaptureIssue> &taken) { return !taken.empty(); };
    ASSERT_EQ(takeIssuesUntil(m_stream, one, 700ms).size(), 1u);

    // The new watch starts from the defaults as they are now.
    monitor.start(recorder(second));
    settle();
    // Back to the original sink; a "from" of otherSink shows the second watch read the defaults
    // after the first change.
    server.setDefaultSink(server.sink());
    const auto issues = takeIssuesUntil(m_stream, one, 700ms);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("from")), otherSink);
    // One callback each: once replaced, the first handler is no longer called.
    EXPECT_EQ(changes(first), std::vector<Change> { Change::output });
    EXPECT_EQ(changes(second), std::vector<Change> { Change::output });
}

TEST_F(AudioDeviceMonitorTest, WithoutAnAudioServerEachSideReportsThatItCannotBeWatched)
{
    // Saved so the variable can be restored afterwards; had tells an unset variable from an empty
    // one.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    const bool had = qEnvironmentVariableIsSet("PULSE_SERVER");
    // Points at a socket path that does not exist, so connecting fails.
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native");
    {
        // A new connection made after the variable is set, rather than the fixture's one.
        AudioDeviceMonitor monitor(m_issues, std::make_shared<PulseConnection>());
        monitor.start([](Change) {});
        const auto issues = takeIssuesUntil(
            m_stream, [](const std::vector<CaptureIssue> &taken) { return taken.size() >= 2; }, 1s);
        ASSERT_EQ(issues.size(), 2u);
        QStringList sides;
        for (const auto &issue : issues) {
            EXPECT_EQ(issue.code, CaptureIssue::Code::deviceListenerFailed);
            EXPECT_EQ(issue.severity, CaptureIssue::Severity::failed);
            EXPECT_EQ(issue.message,
                QStringLiteral(
                    "Could not watch for audio device changes, so a device swap mid-visit won't be caught."));
            bool numeric = false;
            // The status must parse as an integer.
            issue.metadata.value(QStringLiteral("status")).toInt(&numeric);
            EXPECT_TRUE(numeric);
            sides << issue.metadata.value(QStringLiteral("side"));
        }
        // The output side is reported before the input side.
        EXPECT_EQ(sides, (QStringList { QStringLiteral("output"), QStringLiteral("input") }));
    }
    // Restored after the inner scope, once the monitor is destroyed.
    if (had)
        qputenv("PULSE_SERVER", previous);
    else
        qunsetenv("PULSE_SERVER");
}
