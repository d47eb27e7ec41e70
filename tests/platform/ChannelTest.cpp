/*
 * Tests Channel<int>, a sender/receiver pair made by make(capacity). A bounded capacity drops the
 * oldest value when full, and zero keeps everything. The stream ends only once the last sender is
 * gone and its buffer is drained, and termination handlers run once whichever side goes first.
 * Values are taken three ways: tryReceive in a loop, a timed blocking receive, and a coroutine
 * awaiting next() that must resume on its own thread even when another thread sends.
 */
#include "Platform/Channel.h"

#include "support/Coro.h"

#include <QCoroTask>
#include <QThread>

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

using velmora::Channel;
using velmora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

using IntChannel = Channel<int>;
using Result = IntChannel::SendResult;

// Pulls with tryReceive until it yields nothing, so the result is everything buffered at that
// moment, oldest first; an empty or ended channel gives an empty vector.
std::vector<int> drain(const IntChannel::Receiver &receiver)
{
    std::vector<int> values;
    while (auto value = receiver.tryReceive())
        values.push_back(*value);
    return values;
}

TEST(ChannelTest, BoundedChannelKeepsTheNewestValues)
{
    auto [sender, receiver] = IntChannel::make(3);
    std::vector<Result> results;
    for (int i = 1; i <= 5; ++i)
        results.push_back(sender.send(i));
    // With capacity 3, sends 1 to 3 fill the buffer; 4 pushes out 1 and 5 pushes out 2, which
    // leaves 3, 4, 5.
    EXPECT_EQ(results,
        (std::vector {
            Result::enqueued, Result::enqueued, Result::enqueued, Result::droppedOldest, Result::droppedOldest }));
    EXPECT_EQ(drain(receiver), (std::vector { 3, 4, 5 }));
    sender.send(6);
    EXPECT_EQ(drain(receiver), (std::vector { 6 }));
}

TEST(ChannelTest, UnboundedChannelKeepsEverything)
{
    // A capacity of 0 means no bound, so none of the 1000 sends drops anything.
    auto [sender, receiver] = IntChannel::make(0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(sender.send(i), Result::enqueued);
    EXPECT_EQ(drain(receiver).size(), 1000u);
}

TEST(ChannelTest, StreamEndsAfterBufferedValuesWhenTheLastSenderGoes)
{
    auto [sender, receiver] = IntChannel::make(8);
    int terminations = 0;
    sender.onTermination([&] { ++terminations; });
    {
        // The copy is a second sender. Moving it back into sender leaves one live sender, so
        // neither the move assignment nor the copy's end of scope may count as the last sender
        // leaving.
        auto copy = sender;
        copy.send(1);
        copy.send(2);
        sender = std::move(copy);
    }
    EXPECT_FALSE(receiver.isEnded());
    EXPECT_EQ(terminations, 0);
    {
        // Letting the moved-to local die releases the last sender. The handler fires at once, yet
        // the stream only ends after its buffered values are taken.
        auto gone = std::move(sender);
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(receiver.isEnded()) << "buffered values are still there to take";
    EXPECT_EQ(drain(receiver), (std::vector { 1, 2 }));
    EXPECT_TRUE(receiver.isEnded());
    EXPECT_EQ(receiver.receive(10ms), std::nullopt);
}

TEST(ChannelTest, ReceiverGoneDiscardsLaterSendsAndTerminatesOnce)
{
    auto [sender, receiver] = IntChannel::make(8);
    int terminations = 0;
    sender.onTermination([&] { ++terminations; });
    sender.send(1);
    {
        // Dropping the receiver ends the channel from the other side: the handler runs once, later
        // sends report terminated, and finish() afterwards runs no handler again.
        auto gone = std::move(receiver);
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(sender.send(2), Result::terminated);
    sender.finish();
    EXPECT_EQ(terminations, 1);

    int late = 0;
    sender.onTermination([&] { ++late; });
    EXPECT_EQ(late, 1) << "a handler given after the end runs at once";
}

TEST(ChannelTest, CancelDropsWhatIsBuffered)
{
    auto [sender, receiver] = IntChannel::make(8);
    sender.send(1);
    receiver.cancel();
    EXPECT_EQ(receiver.tryReceive(), std::nullopt);
    EXPECT_TRUE(receiver.isEnded());
}

// Takes the receiver by shared_ptr so it outlives every suspension; the raw pointers are the
// test's locals, kept alive while the test waits for ended. Notes any resumption off the
// application's main thread and stops at the first nullopt.
QCoro::Task<> collect(std::shared_ptr<IntChannel::Receiver> receiver, std::vector<int> *values, bool *ended,
    std::atomic<bool> *offGuiThread)
{
    while (true) {
        std::optional<int> value = co_await receiver->next();
        if (QThread::currentThread() != qApp->thread())
            *offGuiThread = true;
        if (!value)
            break;
        values->push_back(*value);
    }
    *ended = true;
}

TEST(ChannelTest, CoroutineDrainsValuesSentFromAnotherThreadInOrderOnItsOwnThread)
{
    auto [sender, receiverValue] = IntChannel::make(0);
    auto receiver = std::make_shared<IntChannel::Receiver>(std::move(receiverValue));
    std::vector<int> values;
    bool ended = false;
    std::atomic<bool> offGuiThread = false;
    collect(receiver, &values, &ended, &offGuiThread);

    // The sender moves into the worker, so the last sender dies on that thread. The pauses at i =
    // 0, 50, …, 450 make the coroutine suspend and resume several times instead of finding all 500
    // values queued.
    std::thread worker([sender = std::move(sender)]() mutable {
        for (int i = 0; i < 500; ++i) {
            sender.send(i);
            if (i % 50 == 0)
                std::this_thread::sleep_for(1ms);
        }
        // Destroying the worker's sender ends the stream; only then does next() give nullopt and
        // ended become true.
        auto last = std::move(sender);
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    std::vector<int> expected(500);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(values, expected);
    EXPECT_FALSE(offGuiThread);
}

TEST(ChannelTest, CancellingWakesAnAwaitingCoroutine)
{
    auto [sender, receiverValue] = IntChannel::make(4);
    auto receiver = std::make_shared<IntChannel::Receiver>(std::move(receiverValue));
    std::vector<int> values;
    bool ended = false;
    std::atomic<bool> offGuiThread = false;
    collect(receiver, &values, &ended, &offGuiThread);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    receiver->cancel();
    // ended must still be false straight after cancel(), so the coroutine cannot have been resumed
    // inside that call.
    EXPECT_FALSE(ended) << "resumed from the event loop, never inside cancel()";
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_TRUE(values.empty());
}

TEST(ChannelTest, BlockingReceiveWaitsForASenderOnAnotherThread)
{
    auto [sender, receiver] = IntChannel::make(4);
    // Nothing has been sent, so the 20 ms wait runs out.
    EXPECT_EQ(receiver.receive(20ms), std::nullopt) << "times out with nothing sent";
    // sender is captured by reference; it outlives the thread because join comes before the test
    // ends.
    std::thread worker([&sender] {
        std::this_thread::sleep_for(30ms);
        sender.send(7);
    });
    EXPECT_EQ(receiver.receive(5s), 7);
    worker.join();
}

} // namespace
