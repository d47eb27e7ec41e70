/*
 * Checks the popover's content view against the real screens. Opening a route must put the
 * matching screen in place, with its actions wired to the model. Each scene built for rendering
 * must also give a keyboard walk that ends on quit.
 */
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/screens/IssuesView.h"
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "VelmoraCaptureCore/views/screens/SettingsRow.h"
#include "VelmoraCaptureCore/views/screens/SettingsView.h"
#include "tests/views-screens/ScreenTestSupport.h"
#include "tests/views/FocusChain.h"
#include "tools/screen-renderer/ScreenScenes.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PopoverScreensTest, TheRoutesShowTheRealScreens)
{
    StandInScreensPopoverModel model;
    auto values = model.values();
    values.signedIn = true;
    values.sessionRestored = true;
    values.attentionCount = 4;
    model.set(values);
    MenuContentView view(model, [] {});
    // With animations off, opening a route replaces the screen without waiting.
    view.setAnimated(false);
    view.show();

    view.open(CaptureRoute::recent);
    test::settle();
    EXPECT_TRUE(qobject_cast<RecentView *>(view.currentScreen()));
    // Opening recent asks the model for exactly one refresh.
    EXPECT_EQ(model.recent.refreshes, 1);

    view.open(CaptureRoute::settings);
    test::settle();
    auto *settings = qobject_cast<SettingsView *>(view.currentScreen());
    ASSERT_TRUE(settings);
    // The issues row's title carries the model's attention count of 4.
    EXPECT_EQ(settings->findChild<SettingsRow *>(QStringLiteral("issuesRow"))->title(), QStringLiteral("Issues (4)"));
    test::click(settings, QStringLiteral("setUpAgain"));
    EXPECT_EQ(model.firstRunShown, 1);

    test::click(settings, QStringLiteral("viewIssues"));
    test::settle();
    EXPECT_TRUE(qobject_cast<IssuesView *>(view.currentScreen()));
    // Reaching issues from settings records settings as the back route and scans at least once.
    EXPECT_EQ(view.navigation().back, CaptureRoute::settings);
    EXPECT_GE(model.issues.scans, 1);
}

TEST(PopoverScreensTest, EveryScreenTabsOnlyThroughControlsThatShowTheFocus)
{
    for (const auto &scene : screenScenes()) {
        SCOPED_TRACE(scene.name);
        StandInScreensPopoverModel model;
        scene.set(model);
        MenuContentView view(model, [] {});
        view.setAnimated(false);
        view.show();
        view.open(scene.route);
        test::settle();
        if (scene.act && view.currentScreen())
            scene.act(model, *view.currentScreen());
        QApplication::processEvents();
        // The window is activated and awaited, so that focus and Tab keys reach it.
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        // Once round from the top of the screen, wherever the scene left the focus.
        view.setFocus(Qt::OtherFocusReason);
        const QList<QWidget *> stops = test::expectVisibleTabStops(view);
        ASSERT_FALSE(stops.isEmpty());
        // Every scene's walk must end on quit.
        EXPECT_EQ(test::describe(stops.last()), "quit");
    }
}

} // namespace
} // namespace velmora
