#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/screens/IssuesView.h"
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "VelmoraCaptureCore/views/screens/SettingsRow.h"
#include "VelmoraCaptureCore/views/screens/SettingsView.h"
#include "tests/views-screens/ScreenTestSupport.h"
#include "tools/screen-renderer/StandInScreenModels.h"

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
    view.setAnimated(false);
    view.show();

    view.open(CaptureRoute::recent);
    test::settle();
    EXPECT_TRUE(qobject_cast<RecentView *>(view.currentScreen()));
    EXPECT_EQ(model.recent.refreshes, 1);

    view.open(CaptureRoute::settings);
    test::settle();
    auto *settings = qobject_cast<SettingsView *>(view.currentScreen());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->findChild<SettingsRow *>(QStringLiteral("issuesRow"))->title(), QStringLiteral("Issues (4)"));
    test::click(settings, QStringLiteral("setUpAgain"));
    EXPECT_EQ(model.firstRunShown, 1);

    test::click(settings, QStringLiteral("viewIssues"));
    test::settle();
    EXPECT_TRUE(qobject_cast<IssuesView *>(view.currentScreen()));
    EXPECT_EQ(view.navigation().back, CaptureRoute::settings);
    EXPECT_GE(model.issues.scans, 1);
}

} // namespace
} // namespace velmora
