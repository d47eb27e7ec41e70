/*
 * Table-driven tests that pin the pure decisions behind the menu-bar popover: its status title and
 * icon, route titles and root rows, navigation, quit confirmation, usage strip, root branch,
 * recording strip, route transitions and window placement. Each test feeds plain values or
 * StandInPopoverModel plans into a free function or static method and compares the result with an
 * expected value. Only QuitConfirmation and PopoverNavigation keep state between calls, so in
 * their tests the order of calls is part of what is checked.
 */
#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"
#include "VelmoraCaptureCore/views/popover/MenuBarIcon.h"
#include "VelmoraCaptureCore/views/popover/MenuBarStatusTitle.h"
#include "VelmoraCaptureCore/views/popover/PopoverNavigation.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"
#include "VelmoraCaptureCore/views/popover/QuitConfirmation.h"
#include "VelmoraCaptureCore/views/popover/RecordingStatusStrip.h"
#include "VelmoraCaptureCore/views/popover/RootScreen.h"
#include "VelmoraCaptureCore/views/popover/RootUsageStrip.h"
#include "VelmoraCaptureCore/views/popover/RouteTransition.h"

#include "tests/support/QStringPrinter.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;

namespace {

using Case = Recorder::State::Case;

// The pause flag changes the text only while recording; with the idle or attention icon, paused
// and unpaused read the same.
TEST(MenuBarStatusTitleTest, TitleOfEveryStateAndPause)
{
    EXPECT_EQ(menuBarStatusTitle(false, MenuBarIcon::idle), QStringLiteral("Velmora Capture \u2014 not recording"));
    EXPECT_EQ(menuBarStatusTitle(true, MenuBarIcon::idle), QStringLiteral("Velmora Capture \u2014 not recording"));
    EXPECT_EQ(menuBarStatusTitle(false, MenuBarIcon::recording), QStringLiteral("Velmora Capture \u2014 recording"));
    EXPECT_EQ(menuBarStatusTitle(true, MenuBarIcon::recording), QStringLiteral("Velmora Capture \u2014 paused"));
    EXPECT_EQ(
        menuBarStatusTitle(false, MenuBarIcon::attention), QStringLiteral("Velmora Capture \u2014 needs attention"));
    EXPECT_EQ(
        menuBarStatusTitle(true, MenuBarIcon::attention), QStringLiteral("Velmora Capture \u2014 needs attention"));
}

TEST(MenuBarIconTest, StateFromFaultsRecordingAndUsage)
{
    // The plans' first number lands in the usage strip as hoursUsed and the second acts as the
    // cap, as the RootUsageStrip test below shows with plan(-2, 15) giving UsageCap { 0, 15 }.
    const auto under = StandInPopoverModel::plan(3, 15);
    const auto atLimit = StandInPopoverModel::plan(15, 15);
    const auto zeroLimit = StandInPopoverModel::plan(5, 0);
    // A copy of the at-limit plan with has_subscription cleared, showing that reaching the limit
    // still raises attention without a subscription.
    auto unsubscribedAtLimit = atLimit;
    unsubscribedAtLimit.has_subscription = false;
    const auto negativeUse = StandInPopoverModel::plan(-1, 0.5);
    struct Row
    {
        bool fault;
        bool preflight;
        Case recorder;
        std::optional<API::SubscriptionSummary> summary;
        MenuBarIcon icon;
    };
    // The rows fix precedence. A fault or a preflight forces attention, even while capturing.
    // Capturing at the limit still shows recording. At the limit while idle or mixing, the icon
    // turns to attention. A zero limit or negative use never counts as being at the limit, and
    // mixing under the limit stays idle.
    const Row rows[] = {
        { false, false, Case::idle, under, MenuBarIcon::idle },
        { false, false, Case::idle, std::nullopt, MenuBarIcon::idle },
        { true, false, Case::capturing, under, MenuBarIcon::attention },
        { false, true, Case::idle, under, MenuBarIcon::attention },
        { false, false, Case::capturing, under, MenuBarIcon::recording },
        { false, false, Case::capturing, atLimit, MenuBarIcon::recording },
        { false, false, Case::mixing, atLimit, MenuBarIcon::attention },
        { false, false, Case::idle, atLimit, MenuBarIcon::attention },
        { false, false, Case::idle, unsubscribedAtLimit, MenuBarIcon::attention },
        { false, false, Case::idle, zeroLimit, MenuBarIcon::idle },
        { false, false, Case::idle, negativeUse, MenuBarIcon::idle },
        { false, false, Case::mixing, under, MenuBarIcon::idle },
    };
    for (const auto &row : rows)
        EXPECT_EQ(menuBarIconState(row.fault, row.preflight, row.recorder, row.summary), row.icon)
            << row.fault << row.preflight << int(row.recorder);
}

// Only the issues title carries a count, and only above zero, so 0 and -4 both read plain
// "Issues". The route list holds five entries, with root first and account last.
TEST(CaptureRouteTest, TitlesCountOnlyIssuesAboveZero)
{
    EXPECT_EQ(captureRouteTitle(CaptureRoute::root, 5), "Velmora Capture");
    EXPECT_EQ(captureRouteTitle(CaptureRoute::recent, 5), "Recent");
    EXPECT_EQ(captureRouteTitle(CaptureRoute::issues, 0), "Issues");
    EXPECT_EQ(captureRouteTitle(CaptureRoute::issues, -4), "Issues");
    EXPECT_EQ(captureRouteTitle(CaptureRoute::issues, 12), "Issues (12)");
    EXPECT_EQ(captureRouteTitle(CaptureRoute::settings, 1), "Settings");
    EXPECT_EQ(captureRouteTitle(CaptureRoute::account, 1), "Account");
    EXPECT_EQ(allCaptureRoutes.size(), 5u);
    EXPECT_EQ(allCaptureRoutes.front(), CaptureRoute::root);
    EXPECT_EQ(allCaptureRoutes.back(), CaptureRoute::account);
}

// Settings is always listed. Recent and account appear when signed in or pending. Issues is placed
// after recent and before settings, only when issues exist.
TEST(CaptureRouteTest, RootRowsFollowSignInPendingAndIssues)
{
    using R = CaptureRoute;
    struct Row
    {
        bool signedIn, pending, issues;
        QList<R> rows;
    };
    const Row rows[] = {
        { false, false, false, { R::settings } },
        { false, false, true, { R::issues, R::settings } },
        { false, true, false, { R::recent, R::settings, R::account } },
        { false, true, true, { R::recent, R::issues, R::settings, R::account } },
        { true, false, false, { R::recent, R::settings, R::account } },
        { true, false, true, { R::recent, R::issues, R::settings, R::account } },
    };
    for (const auto &row : rows)
        EXPECT_EQ(captureRouteRootRows(row.signedIn, row.pending, row.issues), row.rows)
            << row.signedIn << row.pending << row.issues;
}

// Navigation remembers only the current route and the one before it. Opening settings and then
// issues gives { issues, settings }. Going back twice ends at { root, root }, not at anything
// older.
TEST(PopoverNavigationTest, OneLevelOfBack)
{
    PopoverNavigation nav;
    EXPECT_EQ(nav, (PopoverNavigation { CaptureRoute::root, CaptureRoute::root }));
    nav = nav.opening(CaptureRoute::settings);
    EXPECT_EQ(nav, (PopoverNavigation { CaptureRoute::settings, CaptureRoute::root }));
    nav = nav.opening(CaptureRoute::issues);
    EXPECT_EQ(nav, (PopoverNavigation { CaptureRoute::issues, CaptureRoute::settings }));
    nav = nav.goingBack();
    EXPECT_EQ(nav, (PopoverNavigation { CaptureRoute::settings, CaptureRoute::root }));
    nav = nav.goingBack();
    EXPECT_EQ(nav, (PopoverNavigation { CaptureRoute::root, CaptureRoute::root }));
}

// The order of calls matters because confirming persists. With false, a request terminates at
// once. With true, it first asks for confirmation, and repeating it while asking changes nothing.
// keepRunning dismisses the question, and a request with false while asking terminates.
TEST(QuitConfirmationTest, FlowOverEveryEvent)
{
    using Outcome = QuitConfirmation::Outcome;
    QuitConfirmation quit;
    EXPECT_EQ(quit.requestQuit(false), Outcome::terminate);
    EXPECT_FALSE(quit.confirming);

    EXPECT_EQ(quit.requestQuit(true), Outcome::confirm);
    EXPECT_TRUE(quit.showsConfirmation(true));
    EXPECT_EQ(quit.requestQuit(true), Outcome::unchanged);
    quit.keepRunning();
    EXPECT_FALSE(quit.showsConfirmation(true));

    EXPECT_EQ(quit.requestQuit(true), Outcome::confirm);
    EXPECT_EQ(quit.requestQuit(false), Outcome::terminate);
}

// warningChanged(false) resets confirming for good. A later showsConfirmation(true) stays false
// until a new requestQuit, and closing the popover withdraws the question the same way.
TEST(QuitConfirmationTest, QuestionIsWithdrawnWhenTheWarningClearsOrThePopoverCloses)
{
    QuitConfirmation quit;
    quit.requestQuit(true);
    quit.warningChanged(true);
    EXPECT_TRUE(quit.showsConfirmation(true));
    quit.warningChanged(false);
    EXPECT_FALSE(quit.confirming);
    EXPECT_FALSE(quit.showsConfirmation(true)) << "a later warning must not bring the question back unasked";

    quit.requestQuit(true);
    quit.popoverClosed();
    EXPECT_FALSE(quit.showsConfirmation(true));
}

// The strip needs a plan whose cap is a positive number. No plan, no cap, a zero cap and a NaN cap
// all hide it.
TEST(RootUsageStripTest, UsageShownOnlyForACappedPlan)
{
    EXPECT_FALSE(RootUsageStrip::shown(std::nullopt, false, false));
    // A subscription with no plan numbers set counts as uncapped.
    API::SubscriptionSummary uncapped;
    uncapped.has_subscription = true;
    EXPECT_FALSE(RootUsageStrip::shown(uncapped, false, false));
    EXPECT_FALSE(RootUsageStrip::shown(StandInPopoverModel::plan(2, 0), false, false));
    EXPECT_FALSE(RootUsageStrip::shown(StandInPopoverModel::plan(2, std::nan("")), false, false));

    // Bad hours figures do not hide the strip. Negative and NaN used hours are both clamped to 0
    // while the cap of 15 is kept.
    const auto negative = RootUsageStrip::shown(StandInPopoverModel::plan(-2, 15), false, false);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->usage, (UsageCap { 0, 15 }));
    EXPECT_FALSE(negative->isSimulated);
    const auto notANumber = RootUsageStrip::shown(StandInPopoverModel::plan(std::nan(""), 15), false, false);
    ASSERT_TRUE(notANumber);
    EXPECT_EQ(notANumber->usage.hoursUsed, 0);

    // isSimulated is true only when both flags are true.
    EXPECT_TRUE(RootUsageStrip::shown(StandInPopoverModel::plan(5, 15), true, true)->isSimulated);
    EXPECT_FALSE(RootUsageStrip::shown(StandInPopoverModel::plan(5, 15), false, true)->isSimulated);
    EXPECT_FALSE(RootUsageStrip::shown(StandInPopoverModel::plan(5, 15), true, false)->isSimulated);
}

// A signed-in user always gets the recorder card, whatever the second flag says. When signed out,
// the second flag picks the sign-in form over the session check.
TEST(RootScreenTest, SignedInDecidesFirst)
{
    EXPECT_EQ(RootScreen::branch(true, false), RootScreen::Branch::recorderCard);
    EXPECT_EQ(RootScreen::branch(true, true), RootScreen::Branch::recorderCard);
    EXPECT_EQ(RootScreen::branch(false, false), RootScreen::Branch::checkingSession);
    EXPECT_EQ(RootScreen::branch(false, true), RootScreen::Branch::signIn);
}

// Seconds are truncated, not rounded, so 59.9 gives 00:59. Minutes run past 59 with no hour field,
// so 4503 s gives 75:03. Negative and infinite input both read 00:00.
TEST(RecordingStatusStripTest, ElapsedTimeText)
{
    EXPECT_EQ(RecordingStatusStrip::elapsedText(0), "00:00");
    EXPECT_EQ(RecordingStatusStrip::elapsedText(59.9), "00:59");
    EXPECT_EQ(RecordingStatusStrip::elapsedText(75 * 60 + 3), "75:03");
    EXPECT_EQ(RecordingStatusStrip::elapsedText(-5), "00:00");
    EXPECT_EQ(RecordingStatusStrip::elapsedText(std::numeric_limits<double>::infinity()), "00:00");
}

TEST(RecordingStatusStripTest, ElapsedSecondsLeaveOutPausesAndNeverRunBackwards)
{
    // A single now is reused so every expected figure is exact to the test's own clock.
    const Date now = Date::now();
    EXPECT_EQ(RecordingStatusStrip::elapsedSeconds(Recorder::State::idle(), now), 0);

    // Worked case: a start 100 s ago with a closed 10 s pause gives 90. Opening a pause 5 s ago
    // gives 85, and the value stays at 85 ten seconds later because an open pause freezes the
    // count.
    Recording recording;
    recording.startedAt = now.addingSeconds(-100);
    recording.openPause(now.addingSeconds(-30));
    recording.closePause(now.addingSeconds(-20));
    EXPECT_NEAR(RecordingStatusStrip::elapsedSeconds(Recorder::State::capturing(recording), now), 90, 1e-6);

    recording.openPause(now.addingSeconds(-5));
    const auto paused = Recorder::State::capturing(recording);
    EXPECT_TRUE(RecordingStatusStrip::isPaused(paused));
    EXPECT_NEAR(RecordingStatusStrip::elapsedSeconds(paused, now), 85, 1e-6);
    EXPECT_NEAR(RecordingStatusStrip::elapsedSeconds(paused, now.addingSeconds(10)), 85, 1e-6)
        << "an open pause stands the time still";
    // The same recording in the mixing state is never reported as paused.
    EXPECT_FALSE(RecordingStatusStrip::isPaused(Recorder::State::mixing(recording)));

    // A start 60 s after now clamps to 0 instead of going negative.
    Recording future;
    future.startedAt = now.addingSeconds(60);
    EXPECT_EQ(RecordingStatusStrip::elapsedSeconds(Recorder::State::capturing(future), now), 0)
        << "a clock set back before the start reads 00:00";
}

// The level is the loudest source's value, and 0 when there are no sources.
TEST(RecordingStatusStripTest, LevelIsTheLouderSource)
{
    EXPECT_FLOAT_EQ(RecordingStatusStrip::level({}), 0.0f);
    EXPECT_FLOAT_EQ(RecordingStatusStrip::level({ { SourceKind::microphone, 0.3f } }), 0.3f);
    EXPECT_FLOAT_EQ(
        RecordingStatusStrip::level({ { SourceKind::microphone, 0.1f }, { SourceKind::systemAudio, 0.2f } }), 0.2f);
}

// Root enters with an offset of -16 and every other route with +16. Reduced motion sets the offset
// to 0, leaving only the fade.
TEST(RouteTransitionTest, RootSlidesLeftOthersRightAndReducedMotionOnlyFades)
{
    EXPECT_EQ(RouteTransition::offset(CaptureRoute::root, false), -16);
    EXPECT_EQ(RouteTransition::offset(CaptureRoute::settings, false), 16);
    EXPECT_EQ(RouteTransition::offset(CaptureRoute::root, true), 0);
    EXPECT_EQ(RouteTransition::offset(CaptureRoute::account, true), 0);
}

// The popover is 342 wide and 382 tall on a 1280×800 screen. Under an icon spanning x 600 to 623,
// the centre 611 minus half the width (171) gives x 440. The y of 28 is the icon's bottom edge
// (24) plus a gap of 4.
TEST(PopoverWindowTest, PlacedUnderTheIconOrAtThePointerInsideTheScreen)
{
    const QSize size(342, 382);
    const QRect screen(0, 0, 1280, 800);
    struct Row
    {
        QRect icon;
        QPoint pointer;
        QPoint corner;
    };
    // Near the right edge, x clamps to 1280 - 342. An icon at the bottom flips the popover above
    // it, at 776 - 4 - 382. Without an icon, the pointer takes the icon's place with the same gap
    // of 4, and x clamps to 0 at the left edge.
    const Row rows[] = {
        { QRect(600, 0, 24, 24), {}, QPoint(611 - 171, 28) },
        { QRect(1260, 0, 20, 20), {}, QPoint(1280 - 342, 24) },
        { QRect(10, 776, 24, 24), {}, QPoint(0, 776 - 4 - 382) },
        { QRect(), QPoint(700, 10), QPoint(700 - 171, 14) },
        { QRect(), QPoint(5, 795), QPoint(0, 795 - 4 - 382) },
    };
    for (const auto &row : rows)
        EXPECT_EQ(PopoverWindow::placement(row.icon, row.pointer, size, screen), row.corner)
            << row.icon.x() << "," << row.pointer.x();
    // A screen smaller than the popover keeps its top-left corner in sight.
    EXPECT_EQ(PopoverWindow::placement(QRect(), QPoint(50, 50), size, QRect(100, 100, 200, 200)), QPoint(100, 100));
}

} // namespace
