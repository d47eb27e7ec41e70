/*
 * Integration tests of KeyboardShortcuts grabbing a global key combination through the fixture's X
 * connection. Key events are synthesised with xdotool. OtherClientGrab tries the same grab from a
 * separate client, which shows whether the combination is held. waitUntil polls until a count is
 * reached, and settle lets pending events drain before asserting that nothing more arrived. Each
 * test starts with listen(), which builds a fresh component and counts its key releases.
 */
#include "ShortcutFixture.h"

#include "Platform/GlobalShortcut.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// The combination under test. The grabs below name it with the control and Mod1 masks.
const QKeyCombination ctrlAltV(Qt::ControlModifier | Qt::AltModifier, Qt::Key_V);

class GlobalShortcutTest : public ShortcutFixture
{
protected:
    /// A component listening for toggleVisit with ctrl+alt+v recorded, counting releases.
    void listen()
    {
        // Each call builds a new component on the fixture's settings file, so each test starts
        // from that file.
        shortcuts = std::make_unique<KeyboardShortcuts>(settingsFile());
        shortcuts->setShortcut(KeyboardShortcuts::toggleVisit, ctrlAltV);
        shortcuts->onKeyUp(KeyboardShortcuts::toggleVisit, [this] { ++releases; });
    }
    // Returns whether the xdotool run succeeded, so a failed injection stops the test rather than
    // reading as a missing release.
    bool type(const QString &keys) { return xdotool({ QStringLiteral("key"), keys }); }

    std::unique_ptr<KeyboardShortcuts> shortcuts;
    int releases = 0;
};

} // namespace

TEST_F(GlobalShortcutTest, ARecordedCombinationIsGrabbedAndEachReleaseIsReportedOnce)
{
    listen();
    EXPECT_TRUE(shortcuts->isRegistered(KeyboardShortcuts::toggleVisit));

    ASSERT_TRUE(type(QStringLiteral("ctrl+alt+v")));
    // Waiting for each count before typing again makes sure each press gives exactly one release,
    // not one per event.
    EXPECT_TRUE(waitUntil([&] { return releases == 1; }));
    ASSERT_TRUE(type(QStringLiteral("ctrl+alt+v")));
    EXPECT_TRUE(waitUntil([&] { return releases == 2; }));

    // Other combinations of the same key are not ours.
    ASSERT_TRUE(type(QStringLiteral("ctrl+v")));
    ASSERT_TRUE(type(QStringLiteral("v")));
    settle();
    EXPECT_EQ(releases, 2);
}

TEST_F(GlobalShortcutTest, CapsLockAndNumLockDoNotStopTheShortcut)
{
    listen();
    // The lock keys add modifier bits to the key state. Each lock is turned on, the combination
    // typed, and the lock turned off again before the result is checked, so a failure does not
    // leave the lock on for the next pass.
    for (const char *lock : { "Caps_Lock", "Num_Lock" }) {
        SCOPED_TRACE(lock);
        const int before = releases;
        ASSERT_TRUE(type(QString::fromLatin1(lock))); // on
        ASSERT_TRUE(type(QStringLiteral("ctrl+alt+v")));
        const bool reported = waitUntil([&] { return releases == before + 1; });
        ASSERT_TRUE(type(QString::fromLatin1(lock))); // off again
        EXPECT_TRUE(reported);
    }
}

TEST_F(GlobalShortcutTest, AHeldKeyIsOneReleaseWhateverTheModifiersDidFirst)
{
    listen();
    // Held past the auto-repeat delay: repeats are not releases.
    ASSERT_TRUE(xdotool({ QStringLiteral("keydown"), QStringLiteral("ctrl+alt+v") }));
    // Holding for 1200 ms goes past the auto-repeat delay, so repeated key events arrive and must
    // not count as releases.
    settle(1200);
    ASSERT_TRUE(xdotool({ QStringLiteral("keyup"), QStringLiteral("v") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("keyup"), QStringLiteral("ctrl+alt") }));
    EXPECT_TRUE(waitUntil([&] { return releases == 1; }));
    // settle then the check against 1 catches a late second release from the repeats.
    settle();
    EXPECT_EQ(releases, 1);

    // The modifiers let go before the key: still the shortcut's release.
    ASSERT_TRUE(xdotool({ QStringLiteral("keydown"), QStringLiteral("ctrl+alt+v") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("keyup"), QStringLiteral("ctrl+alt") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("keyup"), QStringLiteral("v") }));
    EXPECT_TRUE(waitUntil([&] { return releases == 2; }));
}

TEST_F(GlobalShortcutTest, ACombinationAnotherClientHoldsIsNotRegistered)
{
    // The other client grabs the combination before listen(), so this component's grab has to
    // fail.
    OtherClientGrab other("v", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    ASSERT_TRUE(other.held());
    listen();
    // The combination stays recorded but unregistered, and its setup status is waiting. That is
    // the held state the row view shows as another app using it.
    EXPECT_FALSE(shortcuts->isRegistered(KeyboardShortcuts::toggleVisit));
    EXPECT_EQ(shortcuts->setupStatus(KeyboardShortcuts::toggleVisit), SetupStatus::waiting);
    EXPECT_EQ(shortcuts->shortcut(KeyboardShortcuts::toggleVisit), ctrlAltV);
    // Typing reaches the other client's grab, so no release is counted here.
    ASSERT_TRUE(type(QStringLiteral("ctrl+alt+v")));
    settle();
    EXPECT_EQ(releases, 0);

    // Another combination is free.
    shortcuts->setShortcut(
        KeyboardShortcuts::toggleVisit, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_B));
    EXPECT_TRUE(shortcuts->isRegistered(KeyboardShortcuts::toggleVisit));
    EXPECT_EQ(shortcuts->setupStatus(KeyboardShortcuts::toggleVisit), SetupStatus::satisfied);
}

TEST_F(GlobalShortcutTest, AClearedOrChangedCombinationIsReleasedToOtherClients)
{
    listen();
    ASSERT_TRUE(shortcuts->isRegistered(KeyboardShortcuts::toggleVisit));
    // While registered, another client cannot take V, even with the Lock mask added. So the lock
    // variants are grabbed as well.
    EXPECT_FALSE(OtherClientGrab("v", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1).held());
    EXPECT_FALSE(OtherClientGrab("v", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK).held());

    // Changing to B must release V, so the other client's grab of V succeeds.
    shortcuts->setShortcut(
        KeyboardShortcuts::toggleVisit, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_B));
    EXPECT_TRUE(OtherClientGrab("v", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1).held());
    // Clearing releases B too and leaves no recorded combination.
    shortcuts->clear(KeyboardShortcuts::toggleVisit);
    EXPECT_FALSE(shortcuts->isRegistered(KeyboardShortcuts::toggleVisit));
    EXPECT_EQ(shortcuts->shortcut(KeyboardShortcuts::toggleVisit), std::nullopt);
    EXPECT_TRUE(OtherClientGrab("b", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1).held());

    // After clearing, the old combination gives no release.
    ASSERT_TRUE(type(QStringLiteral("ctrl+alt+v")));
    settle();
    EXPECT_EQ(releases, 0);
}
