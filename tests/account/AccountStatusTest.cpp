/*
 * Tests AccountStatus against a FakeAccountReader, whose profile requests stay pending until a
 * test resolves or fails them by hand, and against a real DeveloperOverrides. Each test starts a
 * refresh, answers its recorded request and then drives the task to its end, so the test sets the
 * order in which answers arrive. Together the tests check the states (signed out, loading, loaded,
 * unreachable), that late answers from superseded refreshes or from before a sign-out are dropped,
 * the order of signals on sign-out, and that simulated plans reach only superusers. A table test
 * checks heldReason over edge values of usage and limit.
 */
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"

#include "tests/account/AccountTestSupport.h"
#include "tests/account/FakeAccountReader.h"
#include "tests/support/Coro.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

using State = AccountStatus::State;

// An active summary on the tavro plan; with the default limit of 15, tavro(15) is exactly at its
// limit in the table below.
API::SubscriptionSummary tavro(double used, double limit = 15.0)
{
    return { true, QStringLiteral("tavro"), API::UsageSummary { used, limit } };
}

class AccountStatusTest : public ::testing::Test
{
protected:
    /// Starts a refresh and lets it run up to its wait for the profile.
    QCoro::Task<> startRefresh()
    {
        // The refresh runs until it awaits the fake's answer; processing events lets it get that
        // far, so the request is recorded and the state is loading before the test answers.
        QCoro::Task<> task = status.refresh();
        QCoreApplication::processEvents();
        return task;
    }

    // Run after the request is answered, so the task finishes without waiting.
    void finish(QCoro::Task<> &task) { test::runSync(std::move(task)); }

    test::FakeAccountReader api;
    DeveloperOverrides overrides;
    // Declared after api and overrides, so both exist before the status is built from them.
    AccountStatus status { api, overrides };
};

TEST_F(AccountStatusTest, RefreshWithoutAccessTokenSignsOutWithoutARequest)
{
    api.signedIn = false;
    // Without a token the refresh ends at once, so runSync is enough and no request reaches the
    // fake.
    test::runSync(status.refresh());
    EXPECT_EQ(status.state(), State::signedOut());
    EXPECT_EQ(status.summary(), std::nullopt);
    EXPECT_FALSE(status.isSuperuser());
    EXPECT_TRUE(api.requests.isEmpty());
}

TEST_F(AccountStatusTest, ProfileFillsSummaryAndSuperuserFlag)
{
    test::SignalCounter stateChanges(&status, &AccountStatus::stateChanged);
    auto task = startRefresh();
    EXPECT_EQ(status.state(), State::loading());
    ASSERT_EQ(api.requests.size(), 1);
    // Two state changes follow: loading when the refresh starts, loaded when it finishes.
    api.requests[0].resolve({ tavro(6), true });
    finish(task);

    EXPECT_EQ(status.state(), State::loaded());
    EXPECT_EQ(status.summary(), tavro(6));
    EXPECT_TRUE(status.isSuperuser());
    EXPECT_EQ(stateChanges.count(), 2);

    // A profile with neither key: no summary, not a superuser, still loaded.
    auto second = startRefresh();
    // An empty profile clears both the summary and the superuser flag, and heldReason falls back
    // to unknown.
    api.requests[1].resolve(API::UserProfile {});
    finish(second);
    EXPECT_EQ(status.state(), State::loaded());
    EXPECT_EQ(status.summary(), std::nullopt);
    EXPECT_FALSE(status.isSuperuser());
    EXPECT_EQ(status.heldReason(), HeldReason::unknown);
}

TEST_F(AccountStatusTest, FailureKeepsTheLastGoodSummaryAndRepeatsSilently)
{
    auto first = startRefresh();
    api.requests[0].resolve({ tavro(3), true });
    finish(first);

    test::SignalCounter stateChanges(&status, &AccountStatus::stateChanged);
    test::LogCapture log("co.velmora.VelmoraCapture.Account");
    // Requests 1 and 2 belong to these refreshes, since request 0 served the first one.
    for (int i = 1; i <= 2; ++i) {
        auto task = startRefresh();
        api.requests[i].fail(APIError::unreachable());
        finish(task);
    }
    const QString message = QStringLiteral("Couldn't reach Velmora. Check your connection and try again.");
    EXPECT_EQ(status.state(), State::unreachable(message));
    EXPECT_EQ(status.summary(), tavro(3));
    EXPECT_TRUE(status.isSuperuser());
    // loading, unreachable, loading, unreachable: each a real change; the two failures log alike.
    EXPECT_EQ(stateChanges.count(), 4);
    EXPECT_EQ(log.messages(),
        QStringList({ QStringLiteral("Could not read the subscription: ") + message,
            QStringLiteral("Could not read the subscription: ") + message }));
}

TEST_F(AccountStatusTest, OnlyTheLatestRefreshWrites)
{
    test::SignalCounter stateChanges(&status, &AccountStatus::stateChanged);
    auto first = startRefresh();
    auto second = startRefresh();
    EXPECT_EQ(api.requests.size(), 2);
    EXPECT_EQ(stateChanges.take(), 1); // loading, once

    // The newer refresh is answered first; the older answer arriving after it must not overwrite
    // tavro(14).
    api.requests[1].resolve({ tavro(14), false });
    finish(second);
    api.requests[0].resolve({ tavro(1), true });
    finish(first);
    EXPECT_EQ(status.summary(), tavro(14));
    EXPECT_FALSE(status.isSuperuser());
    EXPECT_EQ(status.state(), State::loaded());

    // An older failure arriving late is dropped too.
    auto third = startRefresh();
    auto fourth = startRefresh();
    api.requests[3].resolve({ tavro(2), false });
    finish(fourth);
    // Request 2 belongs to the older, third refresh, so its failure is ignored and the state stays
    // loaded.
    api.requests[2].fail(APIError::server(500));
    finish(third);
    EXPECT_EQ(status.state(), State::loaded());
    EXPECT_EQ(status.summary(), tavro(2));
}

TEST_F(AccountStatusTest, AnAnswerAfterSignOutNeverShowsThePreviousAccount)
{
    // A preset is active before sign-out, so the test can check that resetForSignOut also clears
    // the overrides.
    overrides.apply(DeveloperOverrides::Preset::quillane);
    auto task = startRefresh();
    status.resetForSignOut();
    EXPECT_EQ(overrides.subscription(), std::nullopt);

    // The pending refresh is answered only after sign-out, and its answer is discarded.
    api.requests[0].resolve({ tavro(15), true });
    finish(task);
    EXPECT_EQ(status.state(), State::signedOut());
    EXPECT_EQ(status.summary(), std::nullopt);
    EXPECT_FALSE(status.isSuperuser());
    EXPECT_EQ(status.effectiveSummary(), std::nullopt);
}

TEST_F(AccountStatusTest, SignOutResetClearsInOrderAndNotifiesOnlyChanges)
{
    auto task = startRefresh();
    api.requests[0].resolve({ tavro(6), true });
    finish(task);
    // Applying an override gives the reset something to clear, so all four signals can fire.
    overrides.apply(DeveloperOverrides::Preset::tavroLimitReached);

    QStringList order;
    QObject context;
    QObject::connect(&status, &AccountStatus::summaryChanged, &context, [&] { order << "summary"; });
    QObject::connect(&status, &AccountStatus::isSuperuserChanged, &context, [&] { order << "superuser"; });
    QObject::connect(&overrides, &DeveloperOverrides::subscriptionChanged, &context, [&] { order << "override"; });
    QObject::connect(&status, &AccountStatus::stateChanged, &context, [&] { order << "state"; });
    status.resetForSignOut();
    EXPECT_EQ(order, QStringList({ "summary", "superuser", "override", "state" }));

    order.clear();
    // Nothing is left to change, so a second reset emits nothing.
    status.resetForSignOut();
    EXPECT_TRUE(order.isEmpty());
}

TEST_F(AccountStatusTest, OnlyASuperuserSeesTheSimulatedPlan)
{
    test::SignalCounter effectiveChanges(&status, &AccountStatus::effectiveSummaryChanged);
    auto task = startRefresh();
    // A non-superuser: the override applied below leaves the effective summary and heldReason as
    // they are, with no signal.
    api.requests[0].resolve({ tavro(6), false });
    finish(task);
    EXPECT_EQ(effectiveChanges.take(), 1);

    overrides.apply(DeveloperOverrides::Preset::noSubscription);
    EXPECT_EQ(status.effectiveSummary(), tavro(6));
    EXPECT_EQ(effectiveChanges.take(), 0);
    EXPECT_EQ(status.heldReason(), HeldReason::unknown);

    auto again = startRefresh();
    // The same summary, now from a superuser, switches the effective summary to the preset and so
    // the held reason to noSubscription.
    api.requests[1].resolve({ tavro(6), true });
    finish(again);
    EXPECT_EQ(status.effectiveSummary(), DeveloperOverrides::summary(DeveloperOverrides::Preset::noSubscription));
    EXPECT_EQ(effectiveChanges.take(), 1);
    EXPECT_EQ(status.heldReason(), HeldReason::noSubscription);

    // Clearing the overrides brings back the real summary and emits once.
    overrides.reset();
    EXPECT_EQ(status.effectiveSummary(), tavro(6));
    EXPECT_EQ(effectiveChanges.take(), 1);
}

TEST(HeldReasonTest, JudgedFromTheEffectiveSummary)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row
    {
        std::optional<API::SubscriptionSummary> summary;
        HeldReason reason;
    };
    // An inactive subscription gives noSubscription even above its limit; an active one is at
    // limit from used == limit (15 and 16), not at 14.9; a zero or NaN limit, NaN usage, a missing
    // summary or missing usage all give unknown.
    const Row rows[] = {
        { std::nullopt, HeldReason::unknown },
        { API::SubscriptionSummary { false, std::nullopt, std::nullopt }, HeldReason::noSubscription },
        { API::SubscriptionSummary { false, QStringLiteral("tavro"), API::UsageSummary { 20, 15 } },
            HeldReason::noSubscription },
        { API::SubscriptionSummary { true, QStringLiteral("quillane"), std::nullopt }, HeldReason::unknown },
        { tavro(15.0), HeldReason::atLimit },
        { tavro(16.0), HeldReason::atLimit },
        { tavro(14.9), HeldReason::unknown },
        { tavro(3, 0), HeldReason::unknown },
        { tavro(3, nan), HeldReason::unknown },
        { tavro(nan), HeldReason::unknown },
        { tavro(-1, 0), HeldReason::unknown },
    };
    // The row number in the message names the failing case.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(heldReason(rows[i].summary), rows[i].reason) << "row " << i;
}

} // namespace
} // namespace velmora
