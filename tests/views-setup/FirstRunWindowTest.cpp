/*
 * Tests the owner of the first-run window. It covers when the window opens by itself, that one
 * window is built and reused after closing, and that showing and activation refresh permissions.
 * It also covers hiding when a capture starts, how Escape is handled, reachability by keyboard,
 * and where the focus goes during sign-in. The firstRunShown flag in the INI settings file decides
 * whether the window opens on its own, and every show sets it. refreshes() counts the refresh
 * calls recorded by the fake permissions.
 */
#include "SetupViewTest.h"

#include "VelmoraCaptureCore/views/setup/FirstRunView.h"
#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRow.h"
#include "tests/views/FocusChain.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>

using namespace velmora;
using namespace velmora::test;

namespace {

class FirstRunWindowTest : public SetupViewTest
{
protected:
    int refreshes() { return permissions().count(QStringLiteral("refresh")); }
    bool shownFlag() const
    {
        return QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("firstRunShown")).toBool();
    }
};

} // namespace

TEST_F(FirstRunWindowTest, OpensByItselfOnTheFirstLaunchOnly)
{
    {
        // With the flag unset, showIfFirstRun opens the window and sets the flag.
        FirstRunWindow first(model());
        EXPECT_TRUE(first.showIfFirstRun());
        ASSERT_TRUE(first.window());
        EXPECT_TRUE(first.window()->isVisible());
        EXPECT_TRUE(shownFlag());
    }
    // The next launch: a new owner over the same settings.
    m_model.reset();
    FirstRunWindow second(model());
    EXPECT_FALSE(second.showIfFirstRun());
    EXPECT_EQ(second.window(), nullptr);
    // On request it opens all the same.
    second.show();
    EXPECT_TRUE(second.window()->isVisible());
}

TEST_F(FirstRunWindowTest, IsBuiltOnceHiddenOnCloseAndReused)
{
    FirstRunWindow owner(model());
    owner.show();
    QWidget *window = owner.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Set Up Velmora Capture"));
    // Minimum and maximum sizes are equal at 420×560, so the window cannot be resized, and it has
    // no minimize or maximize buttons.
    EXPECT_EQ(window->size(), QSize(420, 560));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);

    // The footer's button closes it; the window stays for the next show.
    click(find<QAbstractButton>(*window, QStringLiteral("closeButton")));
    EXPECT_FALSE(window->isVisible());
    // The flag is cleared by hand, so the check after the next show proves that the show set it
    // again.
    QSettings(settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("firstRunShown"), false);

    owner.show();
    EXPECT_EQ(owner.window(), window);
    EXPECT_TRUE(window->isVisible());
    // One setup model made in total means the second show reused the window and its content.
    EXPECT_EQ(model().setupModelsMade, 1);
    EXPECT_TRUE(shownFlag()); // every show sets it
}

TEST_F(FirstRunWindowTest, EveryShowAndEveryActivationRefreshes)
{
    FirstRunWindow owner(model());
    owner.show();
    // The show's own refresh, the content's, and the one of the activation the show asked for.
    EXPECT_TRUE(QTest::qWaitForWindowActive(owner.window()));
    // At least two refreshes are expected after the show. The 50 ms wait lets any late ones land
    // before the baseline is taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return refreshes() >= 2; }));
    QTest::qWait(50);
    const int afterShow = refreshes();

    // Back from the desktop's settings: the window is activated again.
    permissions().microphone = SetupStatus::denied;
    // A synthetic activate event stands for coming back from the desktop's settings. The row must
    // then show the microphone as denied.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(owner.window(), &activate);
    EXPECT_TRUE(QTest::qWaitFor([&] { return refreshes() > afterShow; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.content()->row(SetupStep::microphone)->stateName() == u"denied"; }));

    owner.show();
    // A further show adds at least one more refresh beyond the activation's.
    EXPECT_TRUE(QTest::qWaitFor([&] { return refreshes() > afterShow + 1; }));
}

TEST_F(FirstRunWindowTest, StartingAVisitClosesTheWindow)
{
    FirstRunWindow owner(model());
    owner.show();
    model().setCapturing(true);
    // The start of a capture hides the window, and its end does not show it again.
    EXPECT_FALSE(owner.window()->isVisible());
    model().setCapturing(false);
    EXPECT_FALSE(owner.window()->isVisible());
}

TEST_F(FirstRunWindowTest, EscapeClosesTheWindowUnlessTheShortcutRecorderTakesIt)
{
    FirstRunWindow owner(model());
    owner.show();
    QWidget *window = owner.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // While it records, Escape only ends the recording.
    auto &recorder = find<QWidget>(*window, QStringLiteral("hotkeyRecorder"));
    // A click puts the recorder into recording. The first Escape only ends that recording, and the
    // window stays.
    click(recorder);
    ASSERT_EQ(recorder.property("state").toString(), QStringLiteral("recording"));
    QTest::keyClick(&recorder, Qt::Key_Escape);
    EXPECT_NE(recorder.property("state").toString(), QStringLiteral("recording"));
    EXPECT_TRUE(window->isVisible());

    // The second Escape goes to the focused widget, or to the window when nothing has focus, and
    // hides the window. A later show brings back the same window.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    owner.show();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FirstRunWindowTest, KeyboardReachesEveryControlAndShowsWhereItIs)
{
    // Signed in, so the tab stops are checked on the setup steps and the footer.
    model().setSignedIn(true);
    FirstRunWindow owner(model());
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner.window()));
    const QList<QWidget *> stops = expectVisibleTabStops(*owner.window());
    EXPECT_TRUE(stops.contains(&find<QWidget>(*owner.window(), QStringLiteral("hotkeyRecorder"))));
    EXPECT_TRUE(stops.contains(&find<QWidget>(*owner.window(), QStringLiteral("closeButton"))));
}

TEST_F(FirstRunWindowTest, SignInPutsTheFocusInTheEmailThenInTheCodeWhenTheAccountAsksForOne)
{
    model().setSignedIn(false);
    // asksForCode makes the fake session ask for a code after the password, so focus should move
    // from email to password and then to the code field.
    model().session.next.asksForCode = true;
    FirstRunWindow owner(model());
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner.window()));
    const auto focused = [] { return describe(QApplication::focusWidget()); };
    EXPECT_EQ(focused(), "email");

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ada@example.com"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), "password");
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().session.isCodePending(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return focused() == "code"; })) << focused();

    // Typed digits land in the code field, and Space starts nothing else.
    const int checks = permissions().count(QStringLiteral("checkSystemAudio"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12 34"));
    EXPECT_EQ(find<QLineEdit>(*owner.window(), QStringLiteral("code")).text(), QStringLiteral("12 34"));
    EXPECT_EQ(permissions().count(QStringLiteral("checkSystemAudio")), checks);
}
