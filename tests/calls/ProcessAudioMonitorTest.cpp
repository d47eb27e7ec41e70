/*
 * Tests ProcessAudioMonitor against live audio servers. start takes a callback, and each snapshot
 * it receives goes into a SnapshotLog with its arrival time. The checks cover several cases. A
 * snapshot comes right after start, and exactly one follows each burst of changes once things go
 * quiet. A stop drops a pending snapshot, and a second start keeps one subscription that feeds
 * only the new callback. A default sink change moves the bound devices, and a missing server is
 * reported as an issue. PulseServerOverride points this process's clients elsewhere, and
 * PrivatePulseServer runs a server the test can kill and start again.
 */
#include "VelmoraCaptureCore/calls/ProcessAudioMonitor.h"

#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "CallsFixtures.h"
#include "support/QStringPrinter.h"
#include "support/Services.h"
#include "tests/capture/AudioTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// True only when the snapshot holds exactly one entry for the zoom bundle id and that entry has
// both flags set. Two zoom entries, or one with a flag off, give false.
bool hasCall(const std::vector<ProcessAudioState> &states)
{
    return entriesFor(states, QStringLiteral("us.zoom.xos"))
        == std::vector<ProcessAudioState> { { QStringLiteral("us.zoom.xos"), true, true } };
}

void spinFor(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

/// Points this process's audio clients at another server while it lives.
class PulseServerOverride
{
public:
    // qgetenv gives a null array only when the variable was unset. That lets the destructor unset
    // it again rather than leave it set to an empty value.
    explicit PulseServerOverride(const QByteArray &address)
        : m_saved(qgetenv("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", address);
    }
    ~PulseServerOverride()
    {
        if (m_saved.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", m_saved);
    }

private:
    QByteArray m_saved;
};

/// An audio server of the test's own, which it can stop and start again on the same socket.
class PrivatePulseServer
{
public:
    // The config listens on a unix socket inside the temporary directory with anonymous access,
    // and makes a null sink the default. The server then has a sink to bind whatever hardware is
    // present.
    PrivatePulseServer()
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("runtime"));
        QFile config(m_dir.filePath(QStringLiteral("server.pa")));
        config.open(QIODevice::WriteOnly);
        config.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket().toUtf8()
            + "\nload-module module-null-sink sink_name=private-speakers\nset-default-sink private-speakers\n");
    }
    ~PrivatePulseServer() { stop(); }

    QString socket() const { return m_dir.filePath(QStringLiteral("native")); }
    QByteArray address() const { return "unix:" + socket().toUtf8(); }

    // Runs the server in the foreground with only this config, with no idle exit and no pid file.
    // It then polls pactl info on the socket for up to 15 s and returns whether the server
    // answered. The socket path never changes, so a start after stop comes back at the same
    // address.
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
        // Keeps an override set in this process out of the server's own environment.
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // Away from the session bus, whose audio-server name the harness's server holds.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("pulseaudio"),
            { QStringLiteral("-n"), QStringLiteral("-F"), m_dir.filePath(QStringLiteral("server.pa")),
                QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("--use-pid-file=no"), QStringLiteral("--disallow-exit") });
        return waitUntil(
            [&] {
                int status = -1;
                run(QStringLiteral("pactl"),
                    { QStringLiteral("-s"), QString::fromUtf8(address()), QStringLiteral("info") }, &status);
                return status == 0;
            },
            15s);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Killing the server makes the socket stop answering at once, which the restart test waits
        // to see.
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace

TEST(ProcessAudioMonitorTest, DeliversASnapshotAtOnceAndOneAfterEachQuietBurst)
{
    VELMORA_REQUIRE_SERVICES();
    IssueReporter issues;
    const auto reported = issues.subscribe();
    CallClient call(QStringLiteral("zoom"), { QStringLiteral("record"), QStringLiteral("play") });
    ASSERT_TRUE(call.isReady());
    SnapshotLog log;
    ProcessAudioMonitor monitor(issues);
    monitor.start([&](std::vector<ProcessAudioState> states) { log.add(std::move(states)); });
    // The first snapshot comes without any change and already shows the running call. No issue has
    // been reported.
    ASSERT_TRUE(log.waitForSize(1));
    EXPECT_TRUE(hasCall(log.entries().front().states));
    EXPECT_FALSE(reported.tryReceive());
    // Lets snapshots caused by the client's startup settle before the count is taken.
    spinFor(600ms);
    const std::size_t before = log.size();

    // Ten cork-and-uncork rounds cause many server events. Exactly one more snapshot must follow,
    // arriving at least 230 ms after the burst finished, so the monitor waits for a quiet spell
    // before reading.
    ASSERT_TRUE(call.burst(10));
    const auto lastChange = SnapshotLog::Clock::now();
    ASSERT_TRUE(log.waitForSize(before + 1));
    spinFor(800ms);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_GE(entries.back().at - lastChange, 230ms);
    EXPECT_TRUE(hasCall(entries.back().states));

    // A stop before the quiet interval has passed leaves the burst without a snapshot.
    ASSERT_TRUE(call.cork());
    monitor.stop();
    spinFor(600ms);
    EXPECT_EQ(log.size(), before + 1);
}

TEST(ProcessAudioMonitorTest, ASecondStartKeepsOneSubscriptionAndOnlyTheNewSubscriber)
{
    VELMORA_REQUIRE_SERVICES();
    IssueReporter issues;
    SnapshotLog first;
    SnapshotLog second;
    ProcessAudioMonitor monitor(issues);
    monitor.start([&](std::vector<ProcessAudioState> states) { first.add(std::move(states)); });
    ASSERT_TRUE(first.waitForSize(1));
    // The second start must send its own snapshot to the new callback. From then on the first log
    // stays at its single entry, even while the call client starts up.
    monitor.start([&](std::vector<ProcessAudioState> states) { second.add(std::move(states)); });
    ASSERT_TRUE(second.waitForSize(1));
    CallClient call(QStringLiteral("zoom"), { QStringLiteral("record"), QStringLiteral("play") });
    ASSERT_TRUE(call.isReady());
    EXPECT_TRUE(second.waitFor(&hasCall));
    spinFor(400ms);
    EXPECT_EQ(first.size(), 1u);
    // One subscription: one snapshot per burst, however many starts came before.
    const std::size_t settled = second.size();
    // Ending the call client is one burst of changes and must give exactly one more snapshot.
    call.stop();
    ASSERT_TRUE(second.waitForSize(settled + 1));
    spinFor(600ms);
    EXPECT_EQ(second.size(), settled + 1);
}

TEST(ProcessAudioMonitorTest, ADefaultSinkChangeMovesTheWatchAndBringsASnapshot)
{
    VELMORA_REQUIRE_SERVICES();
    // The guard puts the harness's players back: a change of default carries the old default's streams along.
    test::AudioServerGuard server;
    PulseConnection probe;
    // Indexes are read through a separate connection, so bound devices can be checked as
    // (facility, index) pairs.
    const uint32_t speakers = probe.sinkByName(QStringLiteral("speakers"))->index;
    const uint32_t micFeed = probe.sinkByName(QStringLiteral("mic-feed"))->index;
    IssueReporter issues;
    SnapshotLog log;
    ProcessAudioMonitor monitor(issues);
    monitor.start([&](std::vector<ProcessAudioState> states) { log.add(std::move(states)); });
    ASSERT_TRUE(log.waitForSize(1));
    EXPECT_TRUE(monitor.boundDevices().count({ PulseConnection::Facility::sink, speakers }));
    spinFor(400ms);
    const std::size_t before = log.size();

    // Changing the default sink must move the binding from speakers to mic-feed and bring one more
    // snapshot.
    server.setDefaultSink(QStringLiteral("mic-feed"));
    EXPECT_TRUE(waitUntil([&] { return monitor.boundDevices().count({ PulseConnection::Facility::sink, micFeed }); }));
    EXPECT_FALSE(monitor.boundDevices().count({ PulseConnection::Facility::sink, speakers }));
    EXPECT_TRUE(log.waitForSize(before + 1));
}

TEST(ProcessAudioMonitorTest, WithoutAServerItReportsTheWatchFailureAndStillAnswers)
{
    VELMORA_REQUIRE_SERVICES();
    // The socket path does not exist, so every connection attempt fails.
    PulseServerOverride nowhere("unix:/nonexistent/velmora-no-server");
    IssueReporter issues;
    const auto reported = issues.subscribe();
    SnapshotLog log;
    ProcessAudioMonitor monitor(issues);
    monitor.start([&](std::vector<ProcessAudioState> states) { log.add(std::move(states)); });
    // Even without a server the monitor delivers an empty snapshot. It also reports a degraded
    // deviceListenerFailed issue whose metadata names the connect step and zero device listeners.
    ASSERT_TRUE(log.waitForSize(1));
    EXPECT_TRUE(log.entries().front().states.empty());
    std::optional<CaptureIssue> issue;
    ASSERT_TRUE(waitUntil([&] { return bool(issue = reported.tryReceive()); }));
    EXPECT_EQ(issue->code, CaptureIssue::Code::deviceListenerFailed);
    EXPECT_EQ(issue->severity, CaptureIssue::Severity::degraded);
    EXPECT_EQ(issue->message, ProcessAudioMonitor::listenerFailedMessage);
    EXPECT_EQ(issue->metadata.value(QStringLiteral("systemPropertiesFailed")), QStringLiteral("connect"));
    EXPECT_EQ(issue->metadata.value(QStringLiteral("deviceListeners")), QStringLiteral("0"));
}

TEST(ProcessAudioMonitorTest, SurvivesARestartOfTheAudioServer)
{
    VELMORA_REQUIRE_SERVICES();
    PrivatePulseServer server;
    ASSERT_TRUE(server.start());
    PulseServerOverride here(server.address());
    IssueReporter issues;
    SnapshotLog log;
    ProcessAudioMonitor monitor(issues);
    monitor.start([&](std::vector<ProcessAudioState> states) { log.add(std::move(states)); });
    ASSERT_TRUE(log.waitForSize(1));
    // On the private server the monitor binds two devices.
    EXPECT_EQ(monitor.boundDevices().size(), 2u);

    server.stop();
    // Killing the server must empty the bound set. After a start on the same socket, both devices
    // must be bound again within 15 s, and a new call client must then show up in a snapshot.
    EXPECT_TRUE(waitUntil([&] { return monitor.boundDevices().empty(); }));
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(waitUntil([&] { return monitor.boundDevices().size() == 2; }, 15s));
    CallClient call(QStringLiteral("zoom"), { QStringLiteral("record"), QStringLiteral("play") });
    ASSERT_TRUE(call.isReady());
    EXPECT_TRUE(log.waitFor(&hasCall));
}
