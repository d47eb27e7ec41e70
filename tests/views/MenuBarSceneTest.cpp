/*
 * Tests how CaptureMenuBarScene ties a StandInPopoverModel to a tray icon and a PopoverWindow. The
 * icon state and tooltip should follow the model. A scene built without a tray should show a plain
 * window instead. A tray that appears later should take over that same popover with its route and
 * typed text intact. Clicks on the icon, and presses that reach an open popup, should combine into
 * one open or close per double click. Each test builds its own model and scene, and the third
 * constructor argument decides whether the scene starts with a tray icon (true) or without one
 * (false).
 */
#include "VelmoraCapture/CaptureMenuBarScene.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"

#include "tests/support/QStringPrinter.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStyleHints>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

TEST(MenuBarSceneTest, IconAndTooltipFollowTheModel)
{
    StandInPopoverModel model;
    StandInPopoverModel::Values values;
    values.signedIn = true;
    model.set(values);
    CaptureMenuBarScene scene(
        model, [] {}, true);
    ASSERT_NE(scene.trayIcon(), nullptr);
    // Counts top-level widgets named "popover" to tell whether the scene has built its window yet.
    // It has to run before the first popover() call to see zero, because that call is what builds
    // the window.
    const auto popovers = [] {
        int count = 0;
        for (QWidget *window : QApplication::topLevelWidgets())
            count += window->objectName() == QStringLiteral("popover");
        return count;
    };
    EXPECT_EQ(popovers(), 0) << "the popover is built when first wanted";
    EXPECT_EQ(scene.popover().form(), PopoverWindow::Form::popup);
    EXPECT_FALSE(scene.popover().isVisible()) << "the popup waits for a click";
    EXPECT_EQ(scene.iconState(), MenuBarIcon::idle);
    EXPECT_EQ(scene.trayIcon()->toolTip(), QStringLiteral("Velmora Capture \u2014 not recording"));

    // Both recorder values keep the icon at recording; only the tooltip tells capturing(5) apart
    // from its paused form.
    values.recorder = StandInPopoverModel::capturing(5);
    model.set(values);
    EXPECT_EQ(scene.iconState(), MenuBarIcon::recording);
    EXPECT_EQ(scene.trayIcon()->toolTip(), QStringLiteral("Velmora Capture \u2014 recording"));

    values.recorder = StandInPopoverModel::capturing(5, true);
    model.set(values);
    EXPECT_EQ(scene.iconState(), MenuBarIcon::recording);
    EXPECT_EQ(scene.trayIcon()->toolTip(), QStringLiteral("Velmora Capture \u2014 paused"));

    // A capture fault outranks the recording state and turns the icon to attention. The fault text
    // is only a value here, while the status title also becomes the popover's accessible name.
    values.captureFault = QStringLiteral("<i>no microphone</i>");
    model.set(values);
    EXPECT_EQ(scene.iconState(), MenuBarIcon::attention);
    EXPECT_EQ(scene.statusTitle(), QStringLiteral("Velmora Capture \u2014 needs attention"));
    EXPECT_EQ(scene.popover().accessibleName(), scene.statusTitle());

    // Activating a tray scene shows the popup and leaves exactly one popover among the top-level
    // widgets.
    scene.activate();
    EXPECT_TRUE(scene.popover().isVisible());
    EXPECT_EQ(popovers(), 1);
}

TEST(MenuBarSceneTest, WithoutATrayTheWindowShowsAtLaunchAndOnActivation)
{
    StandInPopoverModel model;
    CaptureMenuBarScene scene(
        model, [] {}, false);
    // With no tray, the popover is an ordinary window shown at construction, and its content ticks
    // only while it is visible.
    EXPECT_EQ(scene.trayIcon(), nullptr);
    EXPECT_EQ(scene.popover().form(), PopoverWindow::Form::window);
    EXPECT_TRUE(scene.popover().isVisible());
    EXPECT_TRUE(scene.popover().content().isTicking());

    scene.popover().close();
    EXPECT_FALSE(scene.popover().isVisible());
    EXPECT_FALSE(scene.popover().content().isTicking());
    // Once the window is closed, the model's activationRequested signal is what brings it back.
    emit model.activationRequested();
    EXPECT_TRUE(scene.popover().isVisible());
}

TEST(MenuBarSceneTest, ATrayThatAppearsTakesThePopoverWithAllItHolds)
{
    // Signed out, an e-mail typed into the window's form; signed in, a visit recording on the settings.
    struct Case
    {
        const char *name;
        bool signedIn;
        CaptureRoute route;
    };
    for (const Case &test :
        { Case { "typing", false, CaptureRoute::root }, Case { "recording", true, CaptureRoute::settings } }) {
        SCOPED_TRACE(test.name);
        StandInPopoverModel model;
        StandInPopoverModel::Values values;
        values.sessionRestored = true;
        values.signedIn = test.signedIn;
        if (test.signedIn)
            values.recorder = StandInPopoverModel::capturing(5);
        model.set(values);
        CaptureMenuBarScene scene(
            model, [] {}, false);
        PopoverWindow &window = scene.popover();
        ASSERT_TRUE(window.isVisible());
        MenuContentView &content = window.content();
        content.setAnimated(false);
        content.open(test.route);
        // The email field is looked up by name and may be absent, as on the signed-in case's
        // settings screen. Then nothing is typed, and only the signed-out branch below requires
        // the field.
        auto *email = content.findChild<QLineEdit *>(QStringLiteral("email"));
        if (email)
            email->setText(QStringLiteral("ada@example.com"));

        // moveToTray keeps the same PopoverWindow and MenuContentView, switches the form to popup,
        // and hides it until the next activation.
        scene.moveToTray();
        ASSERT_NE(scene.trayIcon(), nullptr);
        EXPECT_EQ(scene.trayIcon()->toolTip(), scene.statusTitle());
        EXPECT_EQ(&scene.popover(), &window) << "one popover, its content kept";
        EXPECT_EQ(&window.content(), &content);
        EXPECT_EQ(window.form(), PopoverWindow::Form::popup);
        EXPECT_FALSE(window.isVisible()) << "the window gives way";

        scene.activate();
        EXPECT_TRUE(window.isVisible());
        // The window flags are checked as well, so the popup form really changed the window type
        // and not just the reported form.
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::Popup));
        EXPECT_EQ(content.navigation().route, test.route);
        if (test.signedIn) {
            EXPECT_EQ(scene.iconState(), MenuBarIcon::recording);
            // The recording strip shows here because the route is settings rather than root while
            // capturing.
            EXPECT_TRUE(content.findChild<QWidget *>(QStringLiteral("recordingStatusStrip"))->isVisible());
        } else {
            ASSERT_NE(email, nullptr);
            EXPECT_EQ(email->text(), QStringLiteral("ada@example.com"));
        }
    }
}

/// What reaches the scene from a click of the user's: on the icon a tray host's report, and while the
/// popup is open a press or double click on the popup outside it, as the popup holds the pointer.
enum class Click { trigger, doubleClick, pressOnPopup, doubleClickOnPopup };

// Icon clicks are simulated by emitting the tray icon's activated signal as a tray host would.
// Clicks on the open popup become a synthetic left-button event at the cursor, mapped into popover
// coordinates. The test puts the cursor above the popup, so these land outside its content.
void deliver(CaptureMenuBarScene &scene, Click click)
{
    if (click == Click::trigger || click == Click::doubleClick) {
        emit scene.trayIcon()->activated(
            click == Click::trigger ? QSystemTrayIcon::Trigger : QSystemTrayIcon::DoubleClick);
        return;
    }
    PopoverWindow &popover = scene.popover();
    const QPoint at = QCursor::pos();
    QMouseEvent press(click == Click::pressOnPopup ? QEvent::MouseButtonPress : QEvent::MouseButtonDblClick,
        popover.mapFromGlobal(at), at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&popover, &press);
}

TEST(MenuBarSceneTest, ADoubleClickOnTheIconOpensOrClosesThePopoverOnce)
{
    // The application-wide double-click interval is changed twice below, so the scope guard puts
    // the original back whatever way the test ends.
    QStyleHints *hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });
    // The pointer rests on the icon, above the popup that opens below it.
    QCursor::setPos(600, 10);
    struct Case
    {
        const char *name;
        bool openBefore;
        std::vector<Click> clicks;
        bool openAfter;
    };
    // openBefore opens the popup with activate() before the clicks. openAfter is the visibility
    // expected once every click of the case has been delivered.
    const Case cases[] = {
        { "the host reports the first click, then the double click", false, { Click::trigger, Click::doubleClick },
            true },
        { "the host reports each click, then the double click", false,
            { Click::trigger, Click::trigger, Click::doubleClick }, true },
        { "the popup that the first click opened takes the second", false,
            { Click::trigger, Click::doubleClickOnPopup }, true },
        { "the popup that the first click opened takes the second as a press", false,
            { Click::trigger, Click::pressOnPopup, Click::doubleClickOnPopup }, true },
        { "the first click closes the open popup, the second reaches the icon", true,
            { Click::pressOnPopup, Click::doubleClick }, false },
    };
    // However slow the machine, the clicks of a case are close enough in time to be one double click.
    hints->setMouseDoubleClickInterval(600000);
    for (const Case &test : cases) {
        StandInPopoverModel model;
        // A fresh model and scene per case keeps the popup's visibility and any remembered click
        // from leaking into the next case.
        CaptureMenuBarScene scene(
            model, [] {}, true);
        if (test.openBefore)
            scene.activate();
        for (const Click click : test.clicks)
            deliver(scene, click);
        EXPECT_EQ(scene.popover().isVisible(), test.openAfter) << test.name;
    }

    // Clicks apart are gestures of their own: the first opens, the next closes.
    hints->setMouseDoubleClickInterval(0);
    StandInPopoverModel model;
    CaptureMenuBarScene scene(
        model, [] {}, true);
    // With a zero interval, the second trigger cannot be part of a double click, so it toggles the
    // popup closed again.
    deliver(scene, Click::trigger);
    EXPECT_TRUE(scene.popover().isVisible());
    deliver(scene, Click::trigger);
    EXPECT_FALSE(scene.popover().isVisible());
}

} // namespace
