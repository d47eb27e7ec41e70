// The process-audio monitor's cost while nothing changes, and how long a change takes to reach the call
// coordinator. Run it inside the test audio server (scripts/test-services bench/... or a desktop session):
//
//   velmora-call-monitor [--idle-seconds N] [--changes N]
//
// Idle: the monitor watches for N seconds (default 60) while no stream starts or stops; it prints the
// process's CPU time, the context switches (wake-ups) of all its threads, and the snapshots delivered in
// that time. Latency: N times (default 20) a record stream of this process starts or stops, and it prints
// the time from the start of that change to the coordinator's handling of the snapshot (the 250 ms quiet
// interval included), as minimum, median and maximum.

#include "Platform/PulseRecordStream.h"
#include "VelmoraCaptureCore/calls/CallCoordinator.h"
#include "VelmoraCaptureCore/calls/CallPromptBanner.h"
#include "VelmoraCaptureCore/calls/ProcessAudioMonitor.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

class SilentNotifier final : public CallPromptNotifying
{
public:
    void setOnResponse(OnResponse) override { }
    bool isDenied() const override { return false; }
    bool isTransient() const override { return false; }
    std::optional<bool> isAuthorized() const override { return true; }
    bool isAvailable() const override { return true; }
    QCoro::Task<void> post(CallPrompt, bool) override { co_return; }
    QCoro::Task<bool> requestAuthorization() override { co_return true; }
    void configure() override { }
    void withdraw(CallPrompt::Kind) override { }
    QCoro::Task<void> refreshAuthorization() override { co_return; }
    QCoro::Task<bool> isDelivered(CallPrompt::Kind) override { co_return false; }
};

double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Voluntary and involuntary context switches of every thread of this process: each wake-up of a
// sleeping thread is one voluntary switch.
long long contextSwitches()
{
    long long total = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// Waits in the event loop's own sleep, so that the waiting adds no wake-ups but its one timer's.
void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until the coordinator has handled a snapshot after seen ones, or the timeout passes.
bool waitForHandled(
    CallCoordinator &coordinator, const std::atomic<int> &handled, int seen, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QObject::connect(&coordinator, &CallCoordinator::detectorChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (handled == seen)
        loop.exec();
    return handled > seen;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int idleSeconds = 60;
    int changes = 20;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--idle-seconds")
            idleSeconds = arguments[i + 1].toInt();
        else if (arguments[i] == u"--changes")
            changes = arguments[i + 1].toInt();
    }

    IssueReporter issues;
    SilentNotifier notifier;
    CallPromptBanner banner(notifier);
    CallCoordinator coordinator(banner);
    std::atomic<int> handled = 0;
    QObject::connect(&coordinator, &CallCoordinator::detectorChanged, [&] { ++handled; });
    auto monitor = std::make_shared<ProcessAudioMonitor>(issues);
    coordinator.startMonitoring(monitor);
    if (!waitForHandled(coordinator, handled, 0, 10s)) {
        std::fprintf(stderr, "no first snapshot: is an audio server running?\n");
        return 1;
    }
    spin(1s);

    const int before = handled;
    const double cpuBefore = processCPUSeconds();
    const long long switchesBefore = contextSwitches();
    spin(std::chrono::seconds(idleSeconds));
    const double cpu = processCPUSeconds() - cpuBefore;
    const long long switches = contextSwitches() - switchesBefore;
    std::printf("idle %d s: cpu %.4f s (%.4f %%), context switches %lld (%.2f per s, all threads, the "
                "measuring loop's own included), snapshots %d\n",
        idleSeconds, cpu, 100.0 * cpu / idleSeconds, switches, double(switches) / idleSeconds, handled - before);

    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    std::vector<double> latencies;
    for (int i = 0; i < changes; ++i) {
        const int seen = handled;
        QElapsedTimer timer;
        timer.start();
        if (i % 2 == 0)
            stream.start(
                connection->serverInfo().defaultSourceName, [](const float *, uint32_t, uint64_t) { return true; });
        else
            stream.stop();
        if (!waitForHandled(coordinator, handled, seen, 5s)) {
            std::fprintf(stderr, "change %d never reached the coordinator\n", i);
            return 1;
        }
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        spin(400ms);
    }
    stream.stop();
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("change to coordinator over %zu changes: min %.1f ms, median %.1f ms, max %.1f ms "
                    "(quiet interval %lld ms included)\n",
            latencies.size(), latencies.front(), latencies[latencies.size() / 2], latencies.back(),
            (long long)ProcessAudioMonitor::debounceInterval.count());
    return 0;
}
