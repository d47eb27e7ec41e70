#include "SetupViewTest.h"

#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"
#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"
#include "tests/views/FocusChain.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QApplication>
#include <QLineEdit>

using namespace velmora;
using namespace velmora::test;

namespace {

/// The setup window open, and the popover opened beside it over the same session: each window has
/// its own sign-in form, and both follow the session.
class SetupBesidePopoverTest : public SetupViewTest
{
protected:
    void SetUp() override
    {
        SetupViewTest::SetUp();
        model().setSignedIn(false);
        setup = std::make_unique<FirstRunWindow>(model());
        setup->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(setup->window()));

        StandInPopoverModel::Values values;
        values.sessionRestored = true;
        popoverModel.set(values);
        popoverModel.signIn.next.asksForCode = true;
        popover = std::make_unique<PopoverWindow>(popoverModel, PopoverWindow::Form::popup, [] {});
        popover->content().setAnimated(false);
        popover->present(setup->window()->geometry().adjusted(-400, 0, -400, 0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == popover.get(); }));
    }

    /// The session asks both forms for a code: the popover's form hears it first, as in the
    /// application, where the popover's view of the session is made first.
    void codeAsked()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return popoverModel.signIn.isCodePending(); }));
        model().session.set(true, std::nullopt);
        QApplication::processEvents();
    }

    /// Clicks the middle of target as the window system would: through its window, so that an open
    /// popup takes the click first, as it does a user's.
    static void clickAsTheUser(QWidget &target)
    {
        QWidget *window = target.window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, target.mapTo(window, target.rect().center()));
    }

    /// Whether field's picture with its window's focus differs from the one without it.
    static bool drawsItsRing(QLineEdit &field)
    {
        const QImage shown = field.grab().toImage();
        field.window()->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QImage plain = field.grab().toImage();
        field.setFocus(Qt::OtherFocusReason);
        return shown != plain;
    }

    std::unique_ptr<FirstRunWindow> setup;
    StandInPopoverModel popoverModel;
    std::unique_ptr<PopoverWindow> popover;
};

} // namespace

TEST_F(SetupBesidePopoverTest, TheFieldTheKeysGoToShowsTheFocusWhicheverWindowHasTheKeyboard)
{
    // Signing in through the popover: the keys go to its fields.
    EXPECT_EQ(describe(QApplication::focusWidget()), "email");
    EXPECT_TRUE(popover->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ada@example.com"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    codeAsked();

    // The popover's code field takes the keys, and it is the one drawn with the focus.
    auto &popoverCode = find<QLineEdit>(*popover, QStringLiteral("code"));
    EXPECT_EQ(QApplication::activePopupWidget()->focusWidget(), &popoverCode);
    EXPECT_EQ(QApplication::focusWidget(), &popoverCode) << describe(QApplication::focusWidget());
    EXPECT_TRUE(drawsItsRing(popoverCode));

    // Closed, the popover hands the keyboard back: the setup window's form waits in its code field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_FALSE(popover->isVisible());
    auto &setupCode = find<QLineEdit>(*setup->window(), QStringLiteral("code"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &setupCode; }))
        << describe(QApplication::focusWidget());
    EXPECT_TRUE(drawsItsRing(setupCode));
}

TEST_F(SetupBesidePopoverTest, AClickInTheSetupWindowClosesThePopoverAndReachesWhatWasClicked)
{
    // A field: it takes the focus, and what is typed next goes there.
    auto &email = find<QLineEdit>(*setup->window(), QStringLiteral("email"));
    auto &password = find<QLineEdit>(*setup->window(), QStringLiteral("password"));
    clickAsTheUser(password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &password; }))
        << describe(QApplication::focusWidget());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
    EXPECT_EQ(password.text(), QStringLiteral("secret"))
        << describe(QApplication::focusWidget()) << " email: " << email.text().toStdString();
    EXPECT_TRUE(email.text().isEmpty());

    // A button: it acts on the one click.
    popover->present(setup->window()->geometry().adjusted(-400, 0, -400, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == popover.get(); }));
    auto &startAtLogin = find<QAbstractButton>(
        find(*setup->window(), QStringLiteral("step-launchAtLogin")), QStringLiteral("actionButton"));
    clickAsTheUser(startAtLogin);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions().count(QStringLiteral("setLaunchAtLogin")) == 1; }));
}
