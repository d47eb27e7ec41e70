#include "Platform/Async.h"
#include "Platform/ContinuousClock.h"

#include "support/Coro.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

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
    for (auto wait : { +[](CancellationToken t) { return velmora::sleepFor(10s, t); },
             +[](CancellationToken t) { return velmora::sleepOnContinuousClock(10s, t); } }) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(velmora::test::runSync(wait(token)));
        EXPECT_LT(timer.elapsed(), 5000) << "answered without waiting";
    }
}

namespace {

/// Takes every file descriptor the process may still open, for as long as it lives.
class DescriptorsUsedUp
{
public:
    DescriptorsUsedUp()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_limit);
        // Lower the limit first, so that using up what is left takes a few hundred descriptors.
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                highest = fd;
        rlimit lowered = m_limit;
        lowered.rlim_cur = rlim_t(highest + 64);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            const int fd = ::dup(0);
            if (fd < 0)
                break;
            m_taken.push_back(fd);
        }
    }
    ~DescriptorsUsedUp()
    {
        for (int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_limit);
    }

private:
    rlimit m_limit {};
    std::vector<int> m_taken;
};

} // namespace

TEST(AsyncTest, AContinuousWaitWithoutATimerStillWaitsAndLetsTheLoopTurn)
{
    QElapsedTimer timer;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    // The waits begin while no descriptor is left, then run on with the descriptors back. Both kinds of wait
    // run once before, so that the sanitizer's type checks, which need descriptors the first time they see
    // a type, have seen every type involved.
    {
        CancellationToken warm;
        QCoro::Task<bool> monotonic = velmora::sleepFor(1ms, warm);
        QCoro::Task<bool> continuous = velmora::sleepOnContinuousClock(1ms, warm);
        warm.cancel();
        velmora::test::runSync(std::move(monotonic));
        velmora::test::runSync(std::move(continuous));
        EXPECT_TRUE(velmora::test::runSync(velmora::sleepFor(1ms, CancellationToken())));
    }
    QCoro::Task<bool> waiting = [] {
        DescriptorsUsedUp used;
        EXPECT_LT(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC), 0) << "no timer can be made now";
        return velmora::sleepOnContinuousClock(200ms);
    }();
    timer.start();
    EXPECT_TRUE(velmora::test::runSync(std::move(waiting)));
    EXPECT_GE(timer.elapsed(), 150) << "the wait waited, on the monotonic clock";
    EXPECT_GE(ticks, 3) << "and the event loop kept turning";

    CancellationToken token;
    QCoro::Task<bool> cancelled = [&] {
        DescriptorsUsedUp used;
        return velmora::sleepOnContinuousClock(10s, token);
    }();
    timer.restart();
    QTimer::singleShot(20ms, [token]() mutable { token.cancel(); });
    EXPECT_FALSE(velmora::test::runSync(std::move(cancelled)));
    EXPECT_LT(timer.elapsed(), 5000) << "a cancellation still ends it early";
}

namespace {
QCoro::Task<int> failsAfterASleep()
{
    co_await velmora::sleepFor(10ms);
    throw std::runtime_error("failed");
}

QCoro::Task<int> answersAfterASleep()
{
    co_await velmora::sleepFor(10ms);
    co_return 42;
}
} // namespace

TEST(AsyncTest, RunSyncPassesOnWhatATaskThrows)
{
    EXPECT_THROW(velmora::test::runSync(failsAfterASleep()), std::runtime_error);
}

TEST(AsyncTest, ABlockingWaitEndsOnWhatTheTaskAnswersOrThrows)
{
    EXPECT_EQ(velmora::blockingWait(answersAfterASleep()), 42);
    // A task that throws after it suspended: the wait must end too, and hand the error on.
    EXPECT_THROW(velmora::blockingWait(failsAfterASleep()), std::runtime_error);
    // One that throws before it ever suspends.
    EXPECT_THROW(velmora::blockingWait([]() -> QCoro::Task<> {
        throw std::logic_error("at once");
        co_return;
    }()),
        std::logic_error);
}
