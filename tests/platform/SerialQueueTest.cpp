#include "Platform/SerialQueue.h"

#include "support/Coro.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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
