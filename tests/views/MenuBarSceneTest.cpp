#include "VelmoraCapture/CaptureMenuBarScene.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"

#include "tests/support/QStringPrinter.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QApplication>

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

    values.recorder = StandInPopoverModel::capturing(5);
    model.set(values);
    EXPECT_EQ(scene.iconState(), MenuBarIcon::recording);
    EXPECT_EQ(scene.trayIcon()->toolTip(), QStringLiteral("Velmora Capture \u2014 recording"));

    values.recorder = StandInPopoverModel::capturing(5, true);
    model.set(values);
    EXPECT_EQ(scene.iconState(), MenuBarIcon::recording);
    EXPECT_EQ(scene.trayIcon()->toolTip(), QStringLiteral("Velmora Capture \u2014 paused"));

    values.captureFault = QStringLiteral("<i>no microphone</i>");
    model.set(values);
    EXPECT_EQ(scene.iconState(), MenuBarIcon::attention);
    EXPECT_EQ(scene.statusTitle(), QStringLiteral("Velmora Capture \u2014 needs attention"));
    EXPECT_EQ(scene.popover().accessibleName(), scene.statusTitle());

    scene.activate();
    EXPECT_TRUE(scene.popover().isVisible());
    EXPECT_EQ(popovers(), 1);
}

TEST(MenuBarSceneTest, WithoutATrayTheWindowShowsAtLaunchAndOnActivation)
{
    StandInPopoverModel model;
    CaptureMenuBarScene scene(
        model, [] {}, false);
    EXPECT_EQ(scene.trayIcon(), nullptr);
    EXPECT_EQ(scene.popover().form(), PopoverWindow::Form::window);
    EXPECT_TRUE(scene.popover().isVisible());
    EXPECT_TRUE(scene.popover().content().isTicking());

    scene.popover().close();
    EXPECT_FALSE(scene.popover().isVisible());
    EXPECT_FALSE(scene.popover().content().isTicking());
    emit model.activationRequested();
    EXPECT_TRUE(scene.popover().isVisible());
}

} // namespace
