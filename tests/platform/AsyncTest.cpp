#include "Platform/Async.h"

#include "support/Coro.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using velmora::CancellationToken;

TEST(AsyncTest, SleepRunsItsFullTimeWhenNotCancelled)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(velmora::test::runSync(velmora::sleepFor(50ms)));
    EXPECT_GE(timer.elapsed(), 45);
}

TEST(AsyncTest, CancellationFromAnotherThreadEndsTheSleepEarly)
{
    CancellationToken token;
    std::thread canceller([token]() mutable {
        std::this_thread::sleep_for(30ms);
        token.cancel();
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(velmora::test::runSync(velmora::sleepFor(10s, token)));
    EXPECT_LT(timer.elapsed(), 5000);
    canceller.join();
    EXPECT_TRUE(token.isCancelled());
}

TEST(AsyncTest, AnAlreadyCancelledTokenDoesNotWait)
{
    CancellationToken token;
    token.cancel();
    EXPECT_FALSE(velmora::test::runSync(velmora::sleepFor(10s, token)));
}

TEST(AsyncTest, CallbacksRunOnceOnTheGuiThread)
{
    CancellationToken token;
    int calls = 0;
    const uint64_t removed = token.onCancel([&] { calls += 100; });
    token.onCancel([&] { calls += 1; });
    token.removeCallback(removed);
    std::thread([token]() mutable {
        token.cancel();
        token.cancel();
    }).join();
    EXPECT_TRUE(velmora::test::waitUntil([&] { return calls != 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

namespace {
QCoro::Task<int> failsAfterASleep()
{
    co_await velmora::sleepFor(10ms);
    throw std::runtime_error("failed");
}
} // namespace

TEST(AsyncTest, RunSyncPassesOnWhatATaskThrows)
{
    EXPECT_THROW(velmora::test::runSync(failsAfterASleep()), std::runtime_error);
}
