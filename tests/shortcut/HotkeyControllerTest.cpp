/*
 * Unit tests of HotkeyController::handleHotkey against FakeHotkeyWorld, with runSync driving each
 * coroutine to completion. In every case shown, a release first restores the session. It then
 * decides from the starting flag, the recorder phase and sign-in whether to ignore, stop, start or
 * refuse. Each decision is recorded as a milestone, and some also post a notice or beep. The tests
 * compare those records, the call order and the notice's posts.
 */
#include "FakeHotkeyWorld.h"

#include "support/Coro.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

using Phase = Recorder::State::Case;
using Post = std::pair<QString, QString>;

// Notice titles and bodies are compared word for word.
const Post signedOutNotice { QStringLiteral("Velmora didn't start recording"),
    QStringLiteral("Sign in to Velmora Capture from the tray first.") };
const Post endedNotice { QStringLiteral("Visit ended"),
    QStringLiteral("Velmora is saving and uploading the recording.") };

} // namespace

// Each row sets up a fresh world, sends one release and checks its calls, milestones, posts and
// beeps. Capturing stops even when signed out. A start that ends mixing counts as ignored, not
// started. A failure without a fault uses a generic sentence both as the milestone reason and as
// the notice body. In these rows only the signed-out refusal beeps when its notice is refused; the
// refused failure notice gives no beep.
TEST(HotkeyControllerTest, EachReleaseIsDecidedByTheRecorderAndTheSignIn)
{
    using Outcome = FakeHotkeyWorld::StartOutcome;
    const QString diskFull = QStringLiteral("There isn't enough free space to record.");
    const struct
    {
        const char *name;
        Phase phase;
        bool starting, signedIn, noticeAccepted;
        Outcome outcome;
        std::optional<QString> faultOnFailure;
        QStringList calls;
        std::vector<RecordedMilestone> milestones;
        std::vector<Post> posts;
        int beeps;
    } cases[] = {
        { "starting", Phase::idle, true, true, true, Outcome::captures, {}, { "restore" },
            { hotkeyMilestone("Hotkey ignored", reason("starting")) }, {}, 0 },
        { "capturing, signed out", Phase::capturing, false, false, true, Outcome::captures, {},
            { "restore", "stopVisit" }, { hotkeyMilestone("Hotkey ended recording") }, { endedNotice }, 0 },
        { "mixing", Phase::mixing, false, true, true, Outcome::captures, {}, { "restore" },
            { hotkeyMilestone("Hotkey ignored", reason("mixing")) }, {}, 0 },
        { "idle, signed in", Phase::idle, false, true, true, Outcome::captures, {}, { "restore", "startVisit" },
            { hotkeyMilestone("Hotkey started visit") }, {}, 0 },
        { "start left the recorder mixing", Phase::idle, false, true, true, Outcome::mixes, {},
            { "restore", "startVisit" }, { hotkeyMilestone("Hotkey ignored", reason("mixing")) }, {}, 0 },
        { "start failed with a fault", Phase::idle, false, true, false, Outcome::fails, diskFull,
            { "restore", "startVisit" }, { hotkeyMilestone("Hotkey start failed", reason(diskFull)) },
            { { QStringLiteral("Velmora didn't start recording"), diskFull } }, 0 },
        { "start failed without a fault", Phase::idle, false, true, true, Outcome::fails, {},
            { "restore", "startVisit" },
            { hotkeyMilestone("Hotkey start failed",
                reason(QStringLiteral("Velmora couldn't start this visit. Open the menu for details."))) },
            { { QStringLiteral("Velmora didn't start recording"),
                QStringLiteral("Velmora couldn't start this visit. Open the menu for details.") } },
            0 },
        { "signed out, notice shown", Phase::idle, false, false, true, Outcome::captures, {}, { "restore" },
            { hotkeyMilestone("Hotkey refused", reason(QStringLiteral("signedOut"))) }, { signedOutNotice }, 0 },
        { "signed out, no notice", Phase::idle, false, false, false, Outcome::captures, {}, { "restore" },
            { hotkeyMilestone("Hotkey refused", reason(QStringLiteral("signedOut"))) }, { signedOutNotice }, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotkeyWorld world;
        world.phase = c.phase;
        world.starting = c.starting;
        world.signedIn = c.signedIn;
        world.notice->accepts = c.noticeAccepted;
        world.startOutcome = c.outcome;
        world.faultOnFailure = c.faultOnFailure;
        // Each row gets a new controller and world, so no state carries between rows.
        HotkeyController controller(world.dependencies());
        runSync(controller.handleHotkey());
        EXPECT_EQ(world.calls, c.calls);
        EXPECT_EQ(world.milestones, c.milestones);
        EXPECT_EQ(world.notice->posts, c.posts);
        EXPECT_EQ(world.beeps, c.beeps);
    }
}

TEST(HotkeyControllerTest, TwoQuickReleasesStartOnceThenTheSecondIsIgnored)
{
    FakeHotkeyWorld world;
    world.holdStarts();
    HotkeyController controller(world.dependencies());
    // The first release suspends inside startVisit with starting true. The second then runs to the
    // end, logging "ignored" after its own restore, before the gate opens.
    auto first = controller.handleHotkey();
    runSync(controller.handleHotkey());
    world.releaseStarts();
    // Opening the gate lets the first release finish. Its "started" milestone therefore comes
    // after the second release's "ignored".
    runSync(std::move(first));
    EXPECT_EQ(world.calls, QStringList({ "restore", "startVisit", "restore" }));
    EXPECT_EQ(world.milestones,
        std::vector({ hotkeyMilestone("Hotkey ignored", reason(QStringLiteral("starting"))),
            hotkeyMilestone("Hotkey started visit") }));

    // Once started, the next release ends it, dictation or visit alike.
    runSync(controller.handleHotkey());
    // The third release stops the capture the first one left, returning the phase to idle and
    // posting the ended notice.
    EXPECT_EQ(world.phase, Phase::idle);
    EXPECT_EQ(world.notice->posts, std::vector { endedNotice });
}

TEST(HotkeyControllerTest, TheListenersMilestoneCarriesTheShortcutsStatus)
{
    FakeHotkeyWorld world;
    HotkeyController controller(world.dependencies());
    // The status is recorded as its lower-case name under the "status" key.
    controller.listenerStarted(SetupStatus::waiting);
    EXPECT_EQ(world.milestones,
        std::vector {
            hotkeyMilestone("Hotkey listener started", { { QStringLiteral("status"), QStringLiteral("waiting") } }) });
}

TEST(HotkeyControllerTest, AVisitEndedNoticeOutlivesTheController)
{
    FakeHotkeyWorld world;
    world.phase = Phase::capturing;
    // A second share of the notice, kept so its posts can be read after both the controller and
    // the world's pointer are gone.
    auto notice = world.notice;
    {
        HotkeyController controller(world.dependencies());
        runSync(controller.handleHotkey());
    }
    // Dropping the world's pointer leaves this test's copy as the only share shown here. The posts
    // are read through that copy.
    world.notice.reset();
    EXPECT_EQ(notice->posts, std::vector { endedNotice });
}
