/*
 * Tests the network monitor's reachability verdict and its callback, feeding updates through
 * pathUpdated with no platform backend. The callback should fire only when the verdict turns from
 * unreachable back to reachable. A second start swaps the callback but keeps the verdict, and the
 * callback runs on the monitor's own queue thread. settle pushes a final disconnect so that every
 * earlier update has been handled before the counts are read.
 */
#include "Platform/NetworkMonitor.h"

#include "support/Coro.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using velmora::NetworkMonitor;
using velmora::test::waitUntil;
using Reachability = QNetworkInformation::Reachability;

namespace {

// A factory that returns no backend, so the monitor's verdict changes only through updates pushed
// in by the test.
NetworkMonitor::Backend noBackend()
{
    return [] { return nullptr; };
}

// Updates are handled in order on the monitor's queue: once a "disconnected" sent last shows, every
// earlier update has been handled.
void settle(NetworkMonitor &monitor)
{
    monitor.pathUpdated(Reachability::Disconnected);
    ASSERT_TRUE(waitUntil([&] { return !monitor.isReachable(); }));
}

} // namespace

// With no backend the verdict starts as reachable, and start alone never calls back; the 50 ms
// sleep gives a stray call time to show.
TEST(NetworkMonitorTest, WithoutABackendTheNetworkIsReachable)
{
    std::atomic<int> calls = 0;
    NetworkMonitor monitor(noBackend());
    EXPECT_TRUE(monitor.isReachable());
    monitor.start([&] { ++calls; });
    QThread::msleep(50);
    EXPECT_TRUE(monitor.isReachable());
    EXPECT_EQ(calls, 0);
}

struct PathCase
{
    const char *name;
    std::vector<Reachability> updates;
    bool reachable;
    int calls;
};

class NetworkMonitorPaths : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(NetworkMonitorPaths, CallBackOnlyWhenTheNetworkComesBack)
{
    const PathCase &c = GetParam();
    std::atomic<int> calls = 0;
    NetworkMonitor monitor(noBackend());
    monitor.start([&] { ++calls; });
    for (Reachability update : c.updates)
        monitor.pathUpdated(update);
    EXPECT_TRUE(waitUntil([&] { return calls == c.calls && monitor.isReachable() == c.reachable; }));
    // Nothing more comes of the sequence afterwards.
    settle(monitor);
    EXPECT_EQ(calls, c.calls);
}

// An Online update from the reachable start gives no call. Local counts as unreachable and Site as
// reachable, Unknown after Disconnected counts as back, and a repeated Online calls only once.
INSTANTIATE_TEST_SUITE_P(Sequences, NetworkMonitorPaths,
    ::testing::Values(PathCase { "firstUpdateOnline", { Reachability::Online }, true, 0 },
        PathCase { "lostAndBack", { Reachability::Online, Reachability::Disconnected, Reachability::Online }, true, 1 },
        PathCase { "backTwice", { Reachability::Disconnected, Reachability::Online, Reachability::Online }, true, 1 },
        PathCase { "localOnlyIsNoRoute", { Reachability::Local, Reachability::Site }, true, 1 },
        PathCase { "unknownIsNoVerdict", { Reachability::Disconnected, Reachability::Unknown }, true, 1 },
        PathCase { "stillDown", { Reachability::Online, Reachability::Disconnected }, false, 0 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NetworkMonitorTest, ASecondStartReplacesTheCallbackAndKeepsTheVerdict)
{
    std::atomic<int> first = 0;
    std::atomic<int> second = 0;
    std::atomic<bool> onQueue = true;
    NetworkMonitor monitor(noBackend());
    monitor.start([&] { ++first; });
    monitor.pathUpdated(Reachability::Disconnected);
    ASSERT_TRUE(waitUntil([&] { return !monitor.isReachable(); }));

    // The thread's name is compared with queueLabel to record where the replacement callback ran.
    monitor.start([&] {
        onQueue = QThread::currentThread()->objectName() == NetworkMonitor::queueLabel;
        ++second;
    });
    // The new start must not reset the verdict to reachable, or the Online below would not count
    // as a return.
    EXPECT_FALSE(monitor.isReachable());
    monitor.pathUpdated(Reachability::Online);
    ASSERT_TRUE(waitUntil([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(onQueue) << "the callback runs on the network queue";
}
