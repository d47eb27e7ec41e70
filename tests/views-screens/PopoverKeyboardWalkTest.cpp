#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"
#include "tests/views-screens/ScreenTestSupport.h"
#include "tests/views/FocusChain.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <QUrl>

#include <functional>

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

/// The popover walked with the keyboard alone, as a user without a mouse would: where the focus rests
/// after each change that the user did not aim at a control, and the order Tab takes.
class PopoverKeyboardWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        values.sessionRestored = true;
        model.set(values);
        popover = std::make_unique<PopoverWindow>(model, PopoverWindow::Form::popup, [this] { ++terminations; });
        content().setAnimated(false);
        popover->present(QRect());
        ASSERT_TRUE(QTest::qWaitForWindowActive(popover.get()));
    }

    MenuContentView &content() const { return popover->content(); }
    static std::string focused() { return test::describe(QApplication::focusWidget()); }
    /// No control has the focus: Return goes to the screen itself.
    bool restsOnTheScreen() const { return QApplication::focusWidget() == &content(); }
    /// Whether the focused control is drawn other than it would be without the focus: its ring shows,
    /// whoever put the focus there.
    bool focusShows() const
    {
        QWidget *control = QApplication::focusWidget();
        if (!control || control == &content())
            return false;
        const QImage shown = control->grab().toImage();
        content().setFocus(Qt::OtherFocusReason);
        const QImage plain = control->grab().toImage();
        control->setFocus(Qt::OtherFocusReason);
        return shown != plain;
    }

    void press(Qt::Key key)
    {
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : popover.get(), key);
        test::settle();
    }
    void type(const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    /// Presses Tab until name has the focus; fails when Tab goes round without reaching it.
    void tabTo(const QString &name)
    {
        for (int presses = 0; presses < 40; ++presses) {
            press(Qt::Key_Tab);
            if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name)
                return;
        }
        ADD_FAILURE() << "Tab never reaches " << name.toStdString();
    }
    void signIn(bool signedIn)
    {
        values.signedIn = signedIn;
        values.accountName = signedIn ? std::optional<QString>(QStringLiteral("ada@example.com")) : std::nullopt;
        model.set(values);
        test::settle();
    }

    /// Where a control is seen: the part of the column (header, strip, route area, footer) and its
    /// rectangle within that part, the route area's content counted at its own, unscrolled, size.
    struct Place
    {
        int part = -1;
        QRect rect;
    };
    Place place(const QWidget *control) const
    {
        const QWidget *parts[] = { content().findChild<QWidget *>(QStringLiteral("header")),
            content().findChild<QWidget *>(QStringLiteral("recordingStatusStrip")),
            content().findChild<QScrollArea *>(QStringLiteral("routeArea"))->widget(),
            content().findChild<QWidget *>(QStringLiteral("footer")) };
        for (int part = 0; part < 4; ++part) {
            if (parts[part]->isAncestorOf(control))
                return { part, QRect(control->mapTo(parts[part], QPoint()), control->size()) };
        }
        return {};
    }
    /// The Tab stops once round from the top of the screen, each below the one before or beside it
    /// on its right; answers their names.
    QStringList tabOrderFollowsPositions()
    {
        QWidget *start = QApplication::focusWidget();
        content().setFocus(Qt::OtherFocusReason);
        const QList<QWidget *> stops = test::expectVisibleTabStops(*popover);
        QStringList names;
        for (qsizetype index = 0; index < stops.size(); ++index) {
            names << stops[index]->objectName();
            if (index == 0)
                continue;
            const Place before = place(stops[index - 1]);
            const Place after = place(stops[index]);
            EXPECT_NE(after.part, -1) << test::describe(stops[index]);
            const int rise = after.rect.center().y() - before.rect.center().y();
            const bool sameRow
                = after.part == before.part && std::abs(rise) < std::min(before.rect.height(), after.rect.height()) / 2;
            const bool follows = after.part > before.part
                || (after.part == before.part && (sameRow ? after.rect.left() > before.rect.left() : rise > 0));
            EXPECT_TRUE(follows) << test::describe(stops[index - 1]) << " comes before " << test::describe(stops[index])
                                 << " on screen";
        }
        // Back where the walk started, so that the next key does what it would have done.
        if (start)
            start->setFocus(Qt::OtherFocusReason);
        test::settle();
        return names;
    }

    StandInScreensPopoverModel model;
    StandInPopoverModel::Values values;
    std::unique_ptr<PopoverWindow> popover;
    int terminations = 0;
};

TEST_F(PopoverKeyboardWalkTest, SignInThenEveryRouteAndBackLeavesReturnOnTheScreensMainThingAndNeverOnQuit)
{
    // Signed out, the form waits in its first empty field; Sign In is off until both fields hold text.
    EXPECT_EQ(focused(), "email");
    EXPECT_EQ(tabOrderFollowsPositions(), QStringList({ "email", "password", "row-settings", "quit" }));
    type(QStringLiteral("ada@example.com"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), "password");
    type(QStringLiteral("secret"));
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.signIn.signIns.size() == 1; }));

    // Signed in, with rows made after the ones already there: the focus, shown, is on the card's
    // default, which Return presses.
    values.attentionCount = 2;
    signIn(true);
    EXPECT_EQ(focused(), "startVisit");
    EXPECT_TRUE(focusShows());
    press(Qt::Key_Return);
    EXPECT_EQ(model.started, QList<CaptureMode> { CaptureMode::visit });
    EXPECT_EQ(tabOrderFollowsPositions(),
        QStringList({ "startVisit", "dictate", "row-recent", "row-issues", "row-settings", "row-account", "quit" }));

    for (const QString route : { "recent", "issues", "settings", "account" }) {
        SCOPED_TRACE(route.toStdString());
        tabTo(QStringLiteral("row-") + route);
        press(Qt::Key_Return);
        ASSERT_EQ(content().routeName(), route);
        EXPECT_TRUE(restsOnTheScreen()) << focused();
        const QStringList order = tabOrderFollowsPositions();
        ASSERT_FALSE(order.isEmpty());
        EXPECT_EQ(order.first(), "back");
        EXPECT_EQ(order.last(), "quit");
        // Return with no control focused does nothing here.
        press(Qt::Key_Return);
        EXPECT_EQ(content().routeName(), route);

        tabTo(QStringLiteral("back"));
        press(Qt::Key_Return);
        ASSERT_EQ(content().routeName(), QStringLiteral("root"));
        EXPECT_EQ(focused(), "startVisit");
        EXPECT_TRUE(focusShows());
        model.started.clear();
        press(Qt::Key_Return);
        EXPECT_EQ(model.started, QList<CaptureMode> { CaptureMode::visit });
    }

    // Settings leads on to the issues; Back returns to each screen in turn.
    tabTo(QStringLiteral("row-settings"));
    press(Qt::Key_Return);
    tabTo(QStringLiteral("viewIssues"));
    press(Qt::Key_Return);
    ASSERT_EQ(content().routeName(), QStringLiteral("issues"));
    EXPECT_TRUE(restsOnTheScreen()) << focused();
    tabTo(QStringLiteral("back"));
    press(Qt::Key_Return);
    ASSERT_EQ(content().routeName(), QStringLiteral("settings"));
    EXPECT_TRUE(restsOnTheScreen()) << focused();
    tabTo(QStringLiteral("back"));
    press(Qt::Key_Return);
    ASSERT_EQ(content().routeName(), QStringLiteral("root"));
    EXPECT_EQ(focused(), "startVisit");

    // Signing out on the account screen leaves it; back on the root the form waits for the e-mail.
    tabTo(QStringLiteral("row-account"));
    press(Qt::Key_Return);
    tabTo(QStringLiteral("signOut"));
    press(Qt::Key_Return);
    EXPECT_EQ(model.signOuts, 1);
    signIn(false);
    EXPECT_TRUE(restsOnTheScreen()) << focused();
    tabTo(QStringLiteral("back"));
    press(Qt::Key_Return);
    EXPECT_EQ(focused(), "email");
    EXPECT_EQ(terminations, 0);
}

TEST_F(PopoverKeyboardWalkTest, AControlThatGoesLeavesReturnOnTheScreensMainThingNeverOnQuit)
{
    values.attentionCount = 1;
    signIn(true);
    // The user's Dictate goes with the start row once the capture runs: the focus, shown, moves to the
    // card's default, End.
    tabTo(QStringLiteral("dictate"));
    values.recorder = StandInPopoverModel::capturing(5);
    model.set(values);
    test::settle();
    EXPECT_EQ(focused(), "endRecording");
    EXPECT_TRUE(focusShows());
    press(Qt::Key_Return);
    EXPECT_EQ(model.stops, 1) << "Return is the card's default, End";

    // The Issues row goes when the attention count falls to zero.
    tabTo(QStringLiteral("row-issues"));
    values.attentionCount = 0;
    model.set(values);
    test::settle();
    EXPECT_EQ(focused(), "endRecording");

    // Quit asks first while a visit records; keeping it running closes the question, and the focus
    // does not fall to Quit beneath it.
    values.quitWarning = QStringLiteral("A visit is recording.");
    model.set(values);
    tabTo(QStringLiteral("quit"));
    press(Qt::Key_Return);
    tabTo(QStringLiteral("keepRunning"));
    press(Qt::Key_Return);
    EXPECT_EQ(focused(), "endRecording");
    press(Qt::Key_Return);
    EXPECT_EQ(model.stops, 2);

    // A row that goes while the popover is closed leaves the focus on the card's default at the next
    // opening.
    values.attentionCount = 1;
    model.set(values);
    tabTo(QStringLiteral("row-issues"));
    popover->hide();
    values.attentionCount = 0;
    model.set(values);
    test::settle();
    popover->present(QRect());
    ASSERT_TRUE(QTest::qWaitForWindowActive(popover.get()));
    EXPECT_EQ(focused(), "endRecording");
    EXPECT_EQ(terminations, 0);
}

TEST_F(PopoverKeyboardWalkTest, DeleteHandsTheFocusToItsConfirmationAndKeepHandsItBack)
{
    signIn(true);
    RecentEntry entry;
    entry.id = QStringLiteral("srv-1");
    entry.origin = RecentEntry::Origin::server(entry.id);
    entry.status = QStringLiteral("Note ready");
    model.recent.setEntries({ entry });
    StrandedRecording file;
    file.url = QUrl::fromLocalFile(QStringLiteral("/home/clinician/Recordings/mac-20260307-123000-microphone.wav"));
    file.byteCount = 1024;
    model.issues.setStranded({ file });
    values.attentionCount = 1;
    model.set(values);
    test::settle();

    struct Case
    {
        const char *route;
        std::function<int()> deletions;
    };
    const Case cases[] = {
        { "recent", [&] { return int(model.recent.removed.size()); } },
        { "issues", [&] { return int(model.issues.deleted.size()); } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.route);
        tabTo(QStringLiteral("row-") + QString::fromLatin1(test.route));
        press(Qt::Key_Return);
        ASSERT_EQ(content().routeName(), QString::fromLatin1(test.route));

        // The confirmation takes the place of "delete", and the focus with it: shown, on "confirm delete".
        tabTo(QStringLiteral("delete"));
        press(Qt::Key_Return);
        EXPECT_EQ(focused(), "confirmDelete");
        EXPECT_TRUE(focusShows());
        tabTo(QStringLiteral("keep"));
        press(Qt::Key_Return);
        EXPECT_EQ(focused(), "delete");
        EXPECT_TRUE(focusShows());
        EXPECT_EQ(test.deletions(), 0);

        press(Qt::Key_Return);
        press(Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return test.deletions() == 1; }));

        tabTo(QStringLiteral("back"));
        press(Qt::Key_Return);
        ASSERT_EQ(content().routeName(), QStringLiteral("root"));
    }
}

} // namespace
} // namespace velmora
