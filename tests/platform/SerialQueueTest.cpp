#include "Platform/SerialQueue.h"

#include "support/Coro.h"

#include <QThread>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using velmora::SerialQueue;

TEST(SerialQueueTest, RunsWorkInOrderOnItsNamedThread)
{
    SerialQueue queue(QStringLiteral("co.velmora.VelmoraCapture.test"));
    std::vector<int> order;
    QString threadName;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            threadName = QThread::currentThread()->objectName();
        });
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(threadName, QStringLiteral("co.velmora.VelmoraCapture.test"));
}

TEST(SerialQueueTest, SyncFromTheQueueRunsInlineAndPassesExceptions)
{
    SerialQueue queue(QStringLiteral("q"));
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = queue.isCurrent(); }); });
    EXPECT_TRUE(inner);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SerialQueueTest, DelayedWorkRunsLaterUnlessCancelled)
{
    SerialQueue queue(QStringLiteral("q"));
    // The queue is held until the cancel is made: no timer starts before it, however long this thread
    // is kept off its core.
    std::promise<void> hold;
    queue.async([held = hold.get_future().share()] { held.wait(); });
    std::atomic<int> ran { 0 };
    std::atomic<bool> laterRan { false };
    auto kept = queue.asyncAfter(30, [&] { ran += 1; });
    auto cancelled = queue.asyncAfter(30, [&] { ran += 10; });
    // Due after both: once it has run, the cancelled work would have run too.
    queue.asyncAfter(60, [&] { laterRan = true; });
    cancelled.cancel();
    hold.set_value();
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_FALSE(kept.isCancelled());
    ASSERT_TRUE(velmora::test::waitUntil([&] { return laterRan.load(); }));
    EXPECT_EQ(ran.load(), 1);
}

namespace {

void runOnlyOn(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void useSchedulingPolicy(int policy)
{
    const sched_param parameters {};
    sched_setscheduler(0, policy, &parameters);
}

void spinFor(std::chrono::microseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) { }
}

std::vector<int> usableCPUs()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

} // namespace

// The destructor once ended the queue's thread from an item it posted, and the thread could delete its
// event dispatcher while the destructor, past the post's lock, was still waking it. Only a thread taken
// off its core at that instruction loses the race, so each destroying thread shares a core with a busy
// one, under the idle scheduling class and with random gaps: it is preempted at random points of the
// destructor, while the queue's own thread runs on another core.
TEST(SerialQueueTest, DestroyingAQueueInAnyStateIsSafeAndRunsOnlyTheQueuedWork)
{
    const std::vector<int> cpus = usableCPUs();
    const bool pinned = cpus.size() >= 2;
    const int pairs = pinned ? int(std::min<size_t>(4, cpus.size() / 2)) : 1;
    constexpr int rounds = 500;

    std::atomic<bool> stop { false };
    std::vector<std::thread> busy;
    for (int pair = 0; pair < pairs; ++pair)
        busy.emplace_back([&, pair] {
            if (pinned)
                runOnlyOn(cpus[2 * pair]);
            prctl(PR_SET_TIMERSLACK, 1UL);
            std::mt19937 random(pair);
            std::uniform_int_distribution<int> spin(20, 200), pause(2, 20);
            while (!stop.load(std::memory_order_relaxed)) {
                spinFor(std::chrono::microseconds(spin(random)));
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            }
        });

    enum class State { justConstructed, justSynced, workQueued, delayedWorkPending };
    std::atomic<long> queued { 0 };
    std::atomic<long> ran { 0 };
    std::atomic<long> longDelayedRuns { 0 };
    std::vector<std::thread> destroyers;
    for (int pair = 0; pair < pairs; ++pair)
        destroyers.emplace_back([&, pair] {
            for (int round = 0; round < rounds; ++round) {
                for (State state :
                    { State::justConstructed, State::justSynced, State::workQueued, State::delayedWorkPending }) {
                    // The queue's thread inherits the policy and the core of the thread that starts it.
                    useSchedulingPolicy(SCHED_OTHER);
                    if (pinned)
                        runOnlyOn(cpus[2 * pair + 1]);
                    auto queue = std::make_unique<SerialQueue>(QStringLiteral("stress"));
                    switch (state) {
                    case State::justConstructed:
                        break;
                    case State::justSynced:
                        queue->sync([] {});
                        break;
                    case State::workQueued:
                        // Still running when the destructor posts, so the queue's thread needs no waking.
                        queued += 2;
                        queue->async([&] {
                            spinFor(std::chrono::microseconds(50));
                            ++ran;
                        });
                        queue->async([&] { ++ran; });
                        break;
                    case State::delayedWorkPending:
                        // Delays of 0 to 2 ms fall due around the destruction; a long one never does.
                        queue->asyncAfter(round % 3, [] {});
                        queue->asyncAfter(60000, [&] { ++longDelayedRuns; });
                        break;
                    }
                    if (pinned)
                        runOnlyOn(cpus[2 * pair]);
                    useSchedulingPolicy(SCHED_IDLE);
                    queue.reset();
                }
            }
        });
    for (std::thread &thread : destroyers)
        thread.join();
    stop = true;
    for (std::thread &thread : busy)
        thread.join();

    EXPECT_EQ(ran.load(), queued.load());
    EXPECT_EQ(longDelayedRuns.load(), 0);
}
