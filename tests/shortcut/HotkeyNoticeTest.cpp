/*
 * Tests the hotkey notice on its own and the global shortcut end to end. HotkeyNoticeTest posts
 * through a HotkeyNotice and checks what a FakeNotifications server recorded. HotkeyEndToEndTest
 * binds Ctrl+Alt+R to toggleVisit in a KeyboardShortcuts over the fixture's settings file. It
 * hands each key release to a HotkeyController built from world's dependencies, then types the
 * combination with xdotool. Each test then waits on world's fields and on the server. A
 * FakeNotifications made inside a test lives only for its scope, so a later press in the same test
 * finds no server.
 */
#include "FakeHotkeyWorld.h"
#include "ShortcutFixture.h"

#include "VelmoraCaptureCore/app/HotkeyNotice.h"

#include "support/FakeNotifications.h"

using namespace velmora;
using namespace velmora::test;

namespace {

class HotkeyNoticeTest : public ::testing::Test
{
protected:
    void SetUp() override { VELMORA_REQUIRE_SERVICES(); }
};

/// The global shortcut end to end: keys typed on the X server, the component's release handler, the
/// controller over a stand-in model, and notices through the stand-in notification server.
class HotkeyEndToEndTest : public ShortcutFixture
{
protected:
    void SetUp() override
    {
        ShortcutFixture::SetUp();
        // The base SetUp skips without the services or an xcb platform; returning keeps the rest
        // from reaching for an X server that isn't there.
        if (IsSkipped())
            return;
        shortcuts = std::make_unique<KeyboardShortcuts>(settingsFile());
        shortcuts->setShortcut(
            KeyboardShortcuts::toggleVisit, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_R));
        HotkeyController::Dependencies dependencies = world.dependencies();
        // The controller posts through this fixture's own HotkeyNotice rather than whatever world
        // supplies.
        dependencies.notice = notice;
        controller = std::make_unique<HotkeyController>(dependencies);
        // releases counts handler runs, so a test can tell that each press reached the handler
        // exactly once.
        shortcuts->onKeyUp(KeyboardShortcuts::toggleVisit, [this] {
            ++releases;
            controller->handleHotkey(); // runs to completion on its own
        });
        // Without a registration no press would reach the handler, and every later wait would only
        // time out.
        ASSERT_TRUE(shortcuts->isRegistered(KeyboardShortcuts::toggleVisit));
    }
    // Answers whether xdotool typed the keys, not whether the application saw them.
    bool press() { return xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+alt+r") }); }

    FakeHotkeyWorld world;
    std::shared_ptr<HotkeyNotice> notice = std::make_shared<HotkeyNotice>();
    std::unique_ptr<KeyboardShortcuts> shortcuts;
    std::unique_ptr<HotkeyController> controller;
    int releases = 0;
};

} // namespace

TEST_F(HotkeyNoticeTest, EachNoticeReplacesTheLastWithoutSound)
{
    FakeNotifications server;
    ASSERT_TRUE(server.isReady());
    HotkeyNotice notice;
    // runSync turns the event loop until post's coroutine finishes; true means the post went
    // through.
    EXPECT_TRUE(runSync(notice.post(QStringLiteral("Visit ended"), QStringLiteral("Saving <now> & later"))));
    EXPECT_TRUE(runSync(notice.post(QStringLiteral("Velmora didn't start recording"), QStringLiteral("Sign in."))));
    // The server records over its pipe, so its list is read only after waiting for both posts.
    ASSERT_TRUE(server.waitForNotifications(2));
    const auto posts = server.notifications();
    // The first notice replaces nothing; the second carries the first's id, so the server swaps it
    // in rather than stacking a new one.
    EXPECT_EQ(posts[0].replacesID(), 0u);
    // The default capabilities include body-markup, so <, > and & reach the server escaped.
    EXPECT_EQ(posts[0].body(), u"Saving &lt;now&gt; &amp; later") << "the server reads markup";
    EXPECT_EQ(posts[1].replacesID(), posts[0].id());
    EXPECT_EQ(posts[1].summary(), u"Velmora didn't start recording");
    EXPECT_EQ(posts[1].hints().value(u"suppress-sound").toBool(), true);
    EXPECT_EQ(posts[1].hints().value(u"desktop-entry").toString(), u"co.velmora.VelmoraCapture");
}

TEST_F(HotkeyNoticeTest, WithoutANotificationServerNothingIsPosted)
{
    HotkeyNotice notice;
    // No FakeNotifications is alive here, and post is expected to answer false.
    EXPECT_FALSE(runSync(notice.post(QStringLiteral("Visit ended"), QStringLiteral("Saving."))));
}

TEST_F(HotkeyEndToEndTest, AReleaseStartsAVisitAndTheNextEndsItWithANotice)
{
    FakeNotifications server;
    ASSERT_TRUE(server.isReady());
    ASSERT_TRUE(press());
    // The first release starts a visit: capturing, with one hotkey milestone.
    ASSERT_TRUE(waitUntil([&] { return world.phase == Recorder::State::Case::capturing; }));
    EXPECT_EQ(world.milestones, std::vector { hotkeyMilestone("Hotkey started visit") });

    // The second release ends it: stopVisit is called and the "Visit ended" notice follows.
    ASSERT_TRUE(press());
    ASSERT_TRUE(waitUntil([&] { return world.calls.contains(QStringLiteral("stopVisit")); }));
    ASSERT_TRUE(server.waitForNotifications(1));
    EXPECT_EQ(server.notifications()[0].summary(), u"Visit ended");
    EXPECT_EQ(server.notifications()[0].body(), u"Velmora is saving and uploading the recording.");
    EXPECT_EQ(releases, 2);
}

TEST_F(HotkeyEndToEndTest, ASignedOutReleaseIsRefusedByNoticeOrByTheBellWithoutAServer)
{
    // Signed out, a release must be refused rather than start a visit.
    world.signedIn = false;
    {
        FakeNotifications server;
        ASSERT_TRUE(server.isReady());
        ASSERT_TRUE(press());
        ASSERT_TRUE(server.waitForNotifications(1));
        EXPECT_EQ(server.notifications()[0].summary(), u"Velmora didn't start recording");
        EXPECT_EQ(server.notifications()[0].body(), u"Sign in to Velmora Capture from the tray first.");
        // Lets late events land, so a beep sent alongside the notice would still be counted.
        settle();
        EXPECT_EQ(world.beeps, 0);
    }
    // The server quit when its scope closed, so this refusal can only be heard as the bell.
    ASSERT_TRUE(press());
    EXPECT_TRUE(waitUntil([&] { return world.beeps == 1; }));
    // Neither press may have started a visit.
    EXPECT_EQ(world.calls.count(QStringLiteral("startVisit")), 0);
}
