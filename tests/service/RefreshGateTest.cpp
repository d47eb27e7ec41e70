/*
 * Tests RefreshGate, which makes callers that arrive during a pending refresh wait on that same
 * refresh instead of starting their own. slowRefresh counts its calls, sleeps 50 ms and may throw
 * sessionExpired, and caller runs the gate and records in an Outcome whether it finished and what
 * APIError it caught. The tests start several callers while the first is still pending, then check
 * the call counts, the errors each caller saw, and whether the gate is idle afterwards.
 */
#include "VelmoraCaptureCore/service/RefreshGate.h"
#include "VelmoraCaptureCore/service/APIError.h"

#include "Platform/Async.h"
#include "support/Coro.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

struct Outcome
{
    bool done = false;
    std::optional<APIError> error;
};

QCoro::Task<void> slowRefresh(int *calls, bool fail)
{
    ++*calls;
    // The 50 ms sleep keeps the refresh pending, so the callers started next arrive while it runs.
    co_await sleepFor(50ms);
    if (fail)
        throw APIError::sessionExpired();
}

QCoro::Task<void> instantRefresh(int *calls)
{
    ++*calls;
    co_return;
}

// Each caller passes its own counter, so the counts show whose refresh function actually ran.
RefreshGate::Refresh counting(int *calls, bool fail = false)
{
    return [calls, fail] { return slowRefresh(calls, fail); };
}

QCoro::Task<void> caller(RefreshGate *gate, RefreshGate::Refresh refresh, Outcome *outcome)
{
    try {
        co_await gate->run(std::move(refresh));
    } catch (const APIError &error) {
        outcome->error = error;
    }
    outcome->done = true;
}

} // namespace

TEST(RefreshGateTest, CallersDuringARefreshShareItAndTheirOwnOperationsNeverRun)
{
    RefreshGate gate;
    int firstCalls = 0, otherCalls = 0;
    Outcome outcomes[4];
    auto first = caller(&gate, counting(&firstCalls), &outcomes[0]);
    // The first call is already refreshing before any await resumes.
    EXPECT_TRUE(gate.isRefreshing());
    auto second = caller(&gate, counting(&otherCalls), &outcomes[1]);
    auto third = caller(&gate, counting(&otherCalls), &outcomes[2]);
    auto fourth = caller(&gate, counting(&otherCalls), &outcomes[3]);

    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(std::begin(outcomes), std::end(outcomes), [](const Outcome &o) { return o.done; }); },
        60s));
    EXPECT_EQ(firstCalls, 1);
    // The three later callers joined the first refresh; none of their own refresh functions was
    // called.
    EXPECT_EQ(otherCalls, 0);
    for (const Outcome &outcome : outcomes)
        EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(gate.isRefreshing());
}

TEST(RefreshGateTest, AFailureReachesEveryCallerAndTheNextCallRefreshesAgain)
{
    RefreshGate gate;
    int calls = 0;
    Outcome outcomes[3];
    auto first = caller(&gate, counting(&calls, true), &outcomes[0]);
    auto second = caller(&gate, counting(&calls, true), &outcomes[1]);
    auto third = caller(&gate, counting(&calls, true), &outcomes[2]);
    ASSERT_TRUE(test::waitUntil([&] { return outcomes[0].done && outcomes[1].done && outcomes[2].done; }, 60s));
    // One failing refresh ran, and all three callers got its sessionExpired error.
    EXPECT_EQ(calls, 1);
    for (const Outcome &outcome : outcomes)
        EXPECT_EQ(outcome.error, APIError::sessionExpired());

    Outcome later;
    auto retry = caller(&gate, counting(&calls), &later);
    ASSERT_TRUE(test::waitUntil([&] { return later.done; }, 60s));
    // After the failure the gate was idle, so this call ran a fresh refresh of its own, bringing
    // the count to 2.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(later.error);
}

TEST(RefreshGateTest, ARefreshThatEndsAtOnceLeavesTheGateIdle)
{
    RefreshGate gate;
    int calls = 0;
    // A refresh that finishes at once still leaves the gate idle, so the second run calls its
    // function too.
    test::runSync(gate.run([&calls] { return instantRefresh(&calls); }));
    test::runSync(gate.run([&calls] { return instantRefresh(&calls); }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(gate.isRefreshing());
}

TEST(RefreshGateTest, TheSharedRefreshOutlivesTheGate)
{
    int calls = 0;
    Outcome outcome;
    std::optional<QCoro::Task<void>> task;
    {
        RefreshGate gate;
        // The gate is destroyed while the refresh is pending; the caller still finishes without
        // error.
        task = caller(&gate, counting(&calls), &outcome);
    }
    ASSERT_TRUE(test::waitUntil([&] { return outcome.done; }, 60s));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(outcome.error);
}
