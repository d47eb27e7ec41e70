/*
 * Checks how CallCoordinator turns snapshots of per-process audio state into start and stop
 * prompts, shown through a CallPromptBanner over a FakeNotifier. The fixture gives the coordinator
 * lambdas that read its own fields (recorder state, sign-in, the clock) and that count visit
 * starts and recording ends. Each test drives the coordinator by changing those fields and feeding
 * handleSnapshot. It then checks prompt(), the notifier's posts and withdrawals, and the
 * breadcrumbs recorded under names such as "Call prompt shown". Stop prompts wait for the 100 ms
 * stop delay, so tests run the event loop through waitUntil or spinFor before checking them.
 * FakeMonitor feeds snapshots from another thread.
 */
#include "VelmoraCaptureCore/calls/CallCoordinator.h"

#include "VelmoraCaptureCore/calls/CallPromptBanner.h"
#include "VelmoraCaptureCore/calls/ProcessAudioMonitoring.h"

#include "CallsFixtures.h"
#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using Kind = CallPrompt::Kind;
using Response = CallPromptNotifying::Response;

namespace {

// These are the app values that prompts compare against. The first test shows that the coordinator
// maps zoomCall's bundle id to zoom.
const ConferencingApp zoom { QStringLiteral("Zoom"), false };
const ConferencingApp faceTime { QStringLiteral("FaceTime"), false };
const ConferencingApp chrome { QStringLiteral("Chrome"), true };

// The snapshots use bundle ids, with both flags set on every entry. In bothCalls, Zoom is listed
// before FaceTime.
const std::vector<ProcessAudioState> none;
const std::vector<ProcessAudioState> zoomCall { { QStringLiteral("us.zoom.xos"), true, true } };
const std::vector<ProcessAudioState> faceTimeCall { { QStringLiteral("com.apple.FaceTime"), true, true } };
const std::vector<ProcessAudioState> bothCalls { { QStringLiteral("us.zoom.xos"), true, true },
    { QStringLiteral("com.apple.FaceTime"), true, true } };

// The predicate never holds, so this runs the event loop for exactly the given duration.
void spinFor(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

// Builds a capturing state from a fresh Recording. Passing nullopt as the mode gives a record with
// no start mode, and paused opens a pause at the current time.
Recorder::State capturing(std::optional<CaptureMode> mode = CaptureMode::visit, bool paused = false)
{
    Recording recording;
    recording.startMode = mode;
    if (paused)
        recording.openPause(Date::now());
    return Recorder::State::capturing(recording);
}

Recorder::State mixing()
{
    Recording recording;
    recording.startMode = CaptureMode::visit;
    return Recorder::State::mixing(recording);
}

/// A coordinator with a 100 ms stop delay, a banner without a start delay over a fake notifier, a wall
/// clock the test sets, and stand-ins for the recorder's state and the model's hooks.
class CoordinatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hooks capture this and read the fields each time they are called, so a test can
        // change state or signedIn between snapshots.
        coordinator.setRecorderState([this] { return state; });
        coordinator.setIsSignedIn([this] { return signedIn; });
        coordinator.setStartVisit([this]() -> QCoro::Task<void> {
            ++starts;
            co_return;
        });
        coordinator.setEndRecording([this]() -> QCoro::Task<void> {
            ++ends;
            co_return;
        });
    }

    std::optional<CallPrompt> prompt() const { return coordinator.prompt(); }
    // Asserts that a prompt is showing and answers exactly that prompt. viaNotification decides
    // whether the breadcrumb's "via" reads "notification" or "card".
    void answer(Response response, bool viaNotification = true)
    {
        ASSERT_TRUE(prompt());
        runSync(coordinator.respond(*prompt(), response, viaNotification));
    }

    Breadcrumbs crumbs;
    FakeNotifier notifier;
    CallPromptBanner banner { notifier, 0ms, 20s };
    // A fixed instant makes suppression after a decline deterministic; tests move time forward
    // only through addSecs.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    std::optional<Recorder::State> state = Recorder::State::idle();
    bool signedIn = true;
    int starts = 0;
    int ends = 0;
    // Members are built in declaration order, so banner and now exist before the coordinator that
    // refers to them, and the coordinator is destroyed first.
    CallCoordinator coordinator { banner, 100ms, [this] { return now; } };
};

} // namespace

TEST_F(CoordinatorTest, AStartedCallBringsAStartPromptThatEndsWithTheCall)
{
    coordinator.handleSnapshot(zoomCall);
    ASSERT_EQ(prompt(), (CallPrompt { Kind::start, zoom, false }));
    // The post reaches the notifier later than the prompt is set, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return notifier.posts.size() == 1; }));
    EXPECT_EQ(
        crumbs.with(QStringLiteral("Call prompt shown")).value(0).value(QStringLiteral("app")), QStringLiteral("Zoom"));

    // An empty snapshot ends the call and withdraws the start prompt still showing.
    coordinator.handleSnapshot(none);
    EXPECT_FALSE(prompt());
    EXPECT_EQ(notifier.withdrawals, std::vector<Kind> { Kind::start });
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt withdrawn")).value(0).value(QStringLiteral("kind")),
        QStringLiteral("start"));
    // An ended call whose start prompt still showed never leads to a stop prompt.
    EXPECT_FALSE(coordinator.hasPendingStop());
}

// Each row checks that the first matching reason wins: signed out before detached (no recorder
// state), detached before recording, recording before mixing.
TEST_F(CoordinatorTest, StartPromptsAreWithheldInOrderOfPrecedence)
{
    const struct
    {
        const char *name;
        bool signedIn;
        bool attached;
        std::optional<Recorder::State> state;
        const char *reason;
    } rows[] = {
        { "signed out while capturing", false, true, capturing(), "signedOut" },
        { "signed out and detached", false, false, std::nullopt, "signedOut" },
        { "detached", true, false, std::nullopt, "detached" },
        { "capturing", true, true, capturing(), "recording" },
        { "mixing", true, true, mixing(), "mixing" },
    };
    for (const auto &row : rows) {
        signedIn = row.signedIn;
        // A detached row has no recorder state at all, whatever its state column holds.
        state = row.attached ? row.state : std::nullopt;
        coordinator.handleSnapshot(zoomCall);
        EXPECT_FALSE(prompt()) << row.name;
        const auto withheld = crumbs.with(QStringLiteral("Call prompt withheld"));
        ASSERT_FALSE(withheld.isEmpty()) << row.name;
        EXPECT_EQ(withheld.back().value(QStringLiteral("reason")), QString::fromLatin1(row.reason)) << row.name;
        EXPECT_EQ(withheld.back().value(QStringLiteral("app")), QStringLiteral("Zoom")) << row.name;
        // The call is ended before the next row, so each row's zoomCall counts as a newly started
        // call.
        coordinator.handleSnapshot(none);
    }
    EXPECT_TRUE(notifier.posts.empty());
}

TEST_F(CoordinatorTest, TwoCallsInOneSnapshotGiveOnePrompt)
{
    coordinator.handleSnapshot(bothCalls);
    ASSERT_TRUE(prompt());
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt shown")).size(), 1);
}

// reevaluate re-checks the calls from the last snapshot. Once nothing withholds them, FaceTime is
// offered even though Zoom came first in the snapshot, because "FaceTime" sorts before "Zoom".
TEST_F(CoordinatorTest, ReevaluateOffersTheFirstActiveCallByNameOnceNothingWithholdsIt)
{
    signedIn = false;
    coordinator.handleSnapshot(bothCalls);
    coordinator.reevaluate();
    EXPECT_FALSE(prompt());
    signedIn = true;
    state = capturing();
    coordinator.reevaluate();
    EXPECT_FALSE(prompt());
    state = Recorder::State::idle();
    coordinator.reevaluate();
    EXPECT_EQ(prompt(), (CallPrompt { Kind::start, faceTime, false }));
    // A second reevaluate with the same prompt showing does not show it again.
    coordinator.reevaluate();
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt shown")).size(), 1);
}

// Accepting calls the start-visit hook. Declining suppresses that app, so its next call brings no
// prompt.
TEST_F(CoordinatorTest, AcceptingAStartPromptStartsAVisitAndDecliningSuppressesTheApplication)
{
    coordinator.handleSnapshot(zoomCall);
    answer(Response::accepted);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(prompt());
    const auto accepted = crumbs.with(QStringLiteral("Call prompt accepted"));
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted[0].value(QStringLiteral("via")), QStringLiteral("notification"));
    // The capture hook that follows finds no prompt and leaves no second breadcrumb.
    coordinator.captureStarted();
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt accepted")).size(), 1);

    coordinator.handleSnapshot(none);
    state = Recorder::State::idle();
    coordinator.handleSnapshot(zoomCall);
    answer(Response::declined, false);
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt declined")).value(0).value(QStringLiteral("via")),
        QStringLiteral("card"));
    coordinator.handleSnapshot(none);
    // Thirty seconds later by the coordinator's clock, Zoom is still suppressed, and the
    // suppression is recorded once with reason "dismissed".
    now = now.addSecs(30);
    coordinator.handleSnapshot(zoomCall);
    EXPECT_FALSE(prompt());
    const auto suppressed = crumbs.with(QStringLiteral("Call prompt suppressed"));
    ASSERT_EQ(suppressed.size(), 1);
    EXPECT_EQ(suppressed[0].value(QStringLiteral("reason")), QStringLiteral("dismissed"));
    EXPECT_EQ(starts, 1);
}

TEST_F(CoordinatorTest, AnswersToPromptsThatAreNotCurrentAreDropped)
{
    coordinator.handleSnapshot(zoomCall);
    const CallPrompt shown = *prompt();
    // A stop answer while a start prompt shows is dropped. The short spin gives it time to be
    // handled before the check.
    coordinator.handleNotificationResponse(Kind::stop, Response::accepted);
    spinFor(20ms);
    EXPECT_EQ(prompt(), shown);
    // A prompt with the same kind but a different app does not match the one showing, so the
    // answer is ignored.
    runSync(coordinator.respond({ Kind::start, chrome, false }, Response::accepted, false));
    EXPECT_EQ(prompt(), shown);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(crumbs.with(QStringLiteral("Call prompt accepted")).isEmpty());
    // A notification's answer applies to the prompt of its kind that shows now.
    coordinator.handleNotificationResponse(Kind::start, Response::accepted);
    // The notification's answer is applied asynchronously, so the test waits for the start hook to
    // run.
    EXPECT_TRUE(waitUntil([&] { return starts == 1; }));
}

TEST_F(CoordinatorTest, AnEndedCallBringsAStopPromptAfterTheDelayWhileAVisitCaptures)
{
    // The capture is paused here. The stop prompt's last field comes out true and its notification
    // is posted silently.
    state = capturing(CaptureMode::visit, true);
    coordinator.handleSnapshot(zoomCall);
    coordinator.handleSnapshot(none);
    // The stop is pending right after the call ends, but no prompt shows until the 100 ms delay
    // has passed.
    EXPECT_EQ(coordinator.pendingStopApp(), zoom);
    EXPECT_FALSE(prompt());
    ASSERT_TRUE(waitUntil([&] { return prompt().has_value(); }));
    EXPECT_EQ(prompt(), (CallPrompt { Kind::stop, zoom, true }));
    // The pending stop is cleared once its prompt shows.
    EXPECT_FALSE(coordinator.pendingStopApp());
    ASSERT_FALSE(notifier.posts.empty());
    EXPECT_TRUE(notifier.posts.back().silent);

    // Accepting a stop prompt runs the end-recording hook.
    answer(Response::accepted);
    EXPECT_EQ(ends, 1);
}

// Each row resets the coordinator and ends a Zoom call. After 250 ms, more than the 100 ms delay,
// a stop prompt shows only for a capturing visit, including a record with no start mode.
TEST_F(CoordinatorTest, StopPromptsAreHeldBackByDictationsMixingAndResumedCalls)
{
    const struct
    {
        const char *name;
        Recorder::State state;
        bool resumes;
        bool expectPrompt;
    } rows[] = {
        { "visit", capturing(), false, true },
        { "record written before modes were kept", capturing(std::nullopt), false, true },
        { "dictation", capturing(CaptureMode::dictation), false, false },
        { "mixing: the visit has ended", mixing(), false, false },
        { "call resumed within the delay", capturing(), true, false },
    };
    for (const auto &row : rows) {
        coordinator.reset();
        state = row.state;
        coordinator.handleSnapshot(zoomCall);
        coordinator.handleSnapshot(none);
        if (row.resumes) {
            // The call resumes before the delay runs out, which cancels the pending stop.
            coordinator.handleSnapshot(zoomCall);
            EXPECT_FALSE(coordinator.pendingStopApp()) << row.name;
        }
        spinFor(250ms);
        EXPECT_EQ(prompt().has_value(), row.expectPrompt) << row.name;
        coordinator.handleSnapshot(none);
        // 150 ms outlasts the delay, so nothing scheduled in this row fires during the next one.
        spinFor(150ms);
    }
}

TEST_F(CoordinatorTest, ADeclinedStopPromptSilencesStopPromptsUntilTheNextCapture)
{
    state = capturing();
    coordinator.handleSnapshot(zoomCall);
    coordinator.handleSnapshot(none);
    ASSERT_TRUE(waitUntil([&] { return prompt().has_value(); }));
    answer(Response::declined);
    // After a declined stop prompt, stopPromptDeclined reports true until something clears it.
    EXPECT_TRUE(coordinator.stopPromptDeclined());
    coordinator.handleSnapshot(faceTimeCall);
    // Any call starting while a recording runs clears the refusal …
    EXPECT_FALSE(coordinator.stopPromptDeclined());
    coordinator.handleSnapshot(none);
    ASSERT_TRUE(waitUntil([&] { return prompt().has_value(); }));
    answer(Response::declined);
    // … and so do the capture hooks.
    coordinator.captureStopped();
    EXPECT_FALSE(coordinator.stopPromptDeclined());
}

TEST_F(CoordinatorTest, AStopPromptOfAResumedCallIsWithdrawnAndTheStartWithheld)
{
    state = capturing();
    // A stop prompt showing for Zoom is withdrawn when Zoom's call comes back. The renewed start
    // is withheld because the recorder is still capturing.
    coordinator.handleSnapshot(zoomCall);
    coordinator.handleSnapshot(none);
    ASSERT_TRUE(waitUntil([&] { return prompt().has_value(); }));
    coordinator.handleSnapshot(zoomCall);
    EXPECT_FALSE(prompt());
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt withdrawn")).value(0).value(QStringLiteral("kind")),
        QStringLiteral("stop"));
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt withheld")).back().value(QStringLiteral("reason")),
        QStringLiteral("recording"));
}

TEST_F(CoordinatorTest, OnlyTheFirstEndedCallSchedulesAStopAndAShowingPromptSwallowsIt)
{
    state = capturing();
    // Zoom ends first, so its stop is the one pending. FaceTime ending afterwards neither replaces
    // it nor adds a second prompt; the 250 ms spin and a single "shown" breadcrumb confirm this.
    coordinator.handleSnapshot(bothCalls);
    coordinator.handleSnapshot(faceTimeCall);
    coordinator.handleSnapshot(none);
    EXPECT_EQ(coordinator.pendingStopApp(), zoom);
    ASSERT_TRUE(waitUntil([&] { return prompt().has_value(); }));
    EXPECT_EQ(prompt()->app, zoom);
    spinFor(250ms);
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt shown")).size(), 1);
}

TEST_F(CoordinatorTest, CaptureHooksAndResetClearPromptsAndThePendingStop)
{
    // A capture starting while a start prompt shows counts as acceptance through the card and
    // clears the prompt.
    coordinator.handleSnapshot(zoomCall);
    state = capturing();
    coordinator.captureStarted();
    EXPECT_FALSE(prompt());
    EXPECT_EQ(crumbs.with(QStringLiteral("Call prompt accepted")).value(0).value(QStringLiteral("via")),
        QStringLiteral("card"));

    coordinator.handleSnapshot(none);
    EXPECT_TRUE(coordinator.hasPendingStop());
    // captureStopped drops the pending stop, so the delay passes with no prompt.
    coordinator.captureStopped();
    EXPECT_FALSE(coordinator.hasPendingStop());
    EXPECT_FALSE(coordinator.pendingStopApp());
    spinFor(250ms);
    EXPECT_FALSE(prompt());

    coordinator.handleSnapshot(zoomCall);
    coordinator.handleSnapshot(none);
    // reset likewise drops a pending stop.
    coordinator.reset();
    EXPECT_FALSE(coordinator.hasPendingStop());
    spinFor(250ms);
    EXPECT_FALSE(prompt());

    state = Recorder::State::idle();
    coordinator.handleSnapshot(zoomCall);
    answer(Response::declined);
    // reset keeps the decline recorded just before it, so Zoom's next call still brings no prompt.
    coordinator.reset();
    coordinator.handleSnapshot(none);
    coordinator.handleSnapshot(zoomCall);
    // Dismissals survive a sign-out.
    EXPECT_FALSE(prompt());
}

TEST_F(CoordinatorTest, NotificationStatusPutsDeniedBeforeAuthorized)
{
    // Denied wins even when authorized is true. Both false and unknown authorization count as
    // pending.
    const struct
    {
        bool denied;
        std::optional<bool> authorized;
        SetupStatus expected;
    } rows[] = {
        { true, true, SetupStatus::denied },
        { false, true, SetupStatus::satisfied },
        { false, false, SetupStatus::pending },
        { false, std::nullopt, SetupStatus::pending },
    };
    for (const auto &row : rows) {
        notifier.denied = row.denied;
        notifier.authorized = row.authorized;
        runSync(coordinator.refreshNotificationStatus());
        EXPECT_EQ(coordinator.notificationAuthorization(), row.expected);
        EXPECT_EQ(coordinator.notificationsDenied(), row.denied);
    }
    notifier.available = false;
    notifier.authorized = true;
    // With no notifier available, the permission request returns false without asking, so requests
    // stays at 0.
    EXPECT_FALSE(runSync(coordinator.requestNotificationPermission()));
    EXPECT_EQ(notifier.requests, 0);
    notifier.available = true;
    EXPECT_TRUE(runSync(coordinator.requestNotificationPermission()));
}

namespace {

// Counts start and stop calls and keeps the change callback, so a test can invoke it as the
// monitor's own thread would.
class FakeMonitor final : public ProcessAudioMonitoring
{
public:
    OnChange onChange;
    int starts = 0;
    int stops = 0;
    void start(OnChange change) override
    {
        ++starts;
        onChange = std::move(change);
    }
    void stop() override { ++stops; }
};

} // namespace

TEST_F(CoordinatorTest, SnapshotsFromTheMonitorsThreadReachTheDetectorInOrder)
{
    auto first = std::make_shared<FakeMonitor>();
    auto second = std::make_shared<FakeMonitor>();
    coordinator.startMonitoring(first);
    EXPECT_EQ(first->starts, 1);
    // Three snapshots from another thread: start, end, start. Joining before the wait means all
    // three were sent; two "shown" breadcrumbs show they were applied in order.
    std::thread([&] {
        first->onChange(zoomCall);
        first->onChange(none);
        first->onChange(zoomCall);
    }).join();
    ASSERT_TRUE(waitUntil(
        [&] { return prompt().has_value() && crumbs.with(QStringLiteral("Call prompt shown")).size() == 2; }));

    // Switching monitors stops the first one. After that, its callbacks reach nothing, so the
    // prompt survives its empty snapshot while the second monitor's empty snapshot withdraws it.
    coordinator.startMonitoring(second);
    EXPECT_EQ(first->stops, 1);
    // The old stream is finished: what the old monitor still sends goes nowhere.
    first->onChange(none);
    spinFor(50ms);
    EXPECT_TRUE(prompt());
    second->onChange(none);
    EXPECT_TRUE(waitUntil([&] { return !prompt().has_value(); }));
}
