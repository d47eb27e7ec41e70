#include "Platform/SerialQueue.h"

#include "support/Coro.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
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
    std::atomic<int> ran { 0 };
    auto kept = queue.asyncAfter(30, [&] { ran += 1; });
    auto cancelled = queue.asyncAfter(30, [&] { ran += 10; });
    cancelled.cancel();
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_FALSE(kept.isCancelled());
    EXPECT_TRUE(velmora::test::waitUntil([&] { return ran.load() != 0; }));
    QThread::msleep(60);
    EXPECT_EQ(ran.load(), 1);
}

// A queue's destructor used to end its thread from an item it posted; the thread could then delete its
// event dispatcher while the destructor, preempted inside that post, was still about to wake it. Only a
// busy machine widens that window, so queues are destroyed in each state from several threads while
// others keep every core busy.
TEST(SerialQueueTest, DestroyingAQueueInAnyStateIsSafeAndRunsOnlyTheQueuedWork)
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> busy;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
        busy.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
                while (std::chrono::steady_clock::now() < until) { }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });

    enum class State { justConstructed, justSynced, workQueued, delayedWorkPending };
    constexpr int rounds = 500;
    constexpr int destroyers = 4;
    std::atomic<long> queued { 0 };
    std::atomic<long> ran { 0 };
    std::atomic<long> lateDelayedRuns { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < destroyers; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                for (State state :
                    { State::justConstructed, State::justSynced, State::workQueued, State::delayedWorkPending }) {
                    {
                        SerialQueue queue(QStringLiteral("stress"));
                        switch (state) {
                        case State::justConstructed:
                            break;
                        case State::justSynced:
                            queue.sync([] {});
                            break;
                        case State::workQueued:
                            queued += 3;
                            for (int i = 0; i < 3; ++i)
                                queue.async([&] { ++ran; });
                            break;
                        case State::delayedWorkPending:
                            // Delays of 0 to 2 ms fall due around the destruction; a long one never does.
                            queue.asyncAfter((round + t) % 3, [] {});
                            queue.asyncAfter(60000, [&] { ++lateDelayedRuns; });
                            break;
                        }
                    }
                }
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    stop = true;
    for (std::thread &thread : busy)
        thread.join();

    EXPECT_EQ(ran.load(), queued.load());
    EXPECT_EQ(lateDelayedRuns.load(), 0);
}
