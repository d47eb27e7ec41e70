/*
 * Tests MenuContentView and PopoverWindow against StandInPopoverModel. It covers the fixed frame
 * and header, the navigation pair and back button, and the account branch, rows and usage strip as
 * the model changes. It also covers fault labels shown as plain text and kept by issue id,
 * overflow scrolling, and the quit confirmation. Further tests check scan and refresh counts per
 * show, the level tick, the recording strip under an injected clock and palette changes, route
 * transitions, Escape and keyboard handling, and window placement. The fixture sets the model
 * first and then builds a view with animation off, whose quit callback counts terminations. Later
 * model.set calls update the view already built.
 */
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"
#include "VelmoraCaptureCore/views/kit/LevelMeter.h"
#include "VelmoraCaptureCore/views/kit/SymbolLabel.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/NavigationRow.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"
#include "VelmoraCaptureCore/views/popover/RecordingStatusStrip.h"
#include "VelmoraCaptureCore/views/popover/RootScreen.h"
#include "VelmoraCaptureCore/views/popover/RouteHeader.h"

#include "tests/support/Coro.h"
#include "tests/support/QStringPrinter.h"
#include "tests/views/FocusChain.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;

namespace {

class PopoverTest : public ::testing::Test
{
protected:
    using Values = StandInPopoverModel::Values;

    // The values go into the model before the view is constructed, so the first layout already
    // reflects them. Animation is turned off so a route change creates no transition overlay that
    // tests would have to wait out.
    void build(Values values = {})
    {
        model.set(std::move(values));
        view = std::make_unique<MenuContentView>(model, [this] { ++terminations; });
        view->setAnimated(false);
    }

    // Sets sessionRestored as well as signedIn, because without it the account area stays on the
    // checking-session state.
    static Values signedIn()
    {
        Values values;
        values.signedIn = true;
        values.sessionRestored = true;
        return values;
    }

    template<typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    // A missing widget counts as not shown. Visibility is judged relative to the view, so only the
    // widget's own and its parents' hidden state matter, not whether a window is on screen.
    bool shown(const QString &name) const
    {
        auto *widget = find<QWidget>(name);
        return widget && widget->isVisibleTo(view.get());
    }
    RootScreen *root() const { return qobject_cast<RootScreen *>(view->currentScreen()); }
    // Page 0 of the header stack is the root title; any other page is a route header. That one is
    // reported as "< " plus its title, so one string comparison covers both.
    QString header() const
    {
        auto *stack = find<QStackedWidget>(QStringLiteral("header"));
        if (stack->currentIndex() == 0)
            return find<CaptureLabel>(QStringLiteral("rootTitle"))->text();
        return QStringLiteral("< ") + find<RouteHeader>(QStringLiteral("routeHeader"))->title();
    }
    // The ASSERT returns only from this helper, so a missing button is reported but the calling
    // test goes on.
    void click(const QString &name) const
    {
        auto *button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }
    // Deferred deletions are flushed explicitly, so widgets dropped with deleteLater are gone
    // before a test counts children.
    void settle() const
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    StandInPopoverModel model;
    std::unique_ptr<MenuContentView> view;
    // Incremented by the termination callback handed to the view; stays zero while quitting is
    // only being asked about.
    int terminations = 0;
};

TEST_F(PopoverTest, FreshViewShowsTheRootWithItsTextHeaderAndNoStripInAFixedFrame)
{
    Values values = signedIn();
    values.recorder = StandInPopoverModel::capturing(10);
    build(values);
    view->show();
    // The frame is fixed at 340 by 380, with equal minimum and maximum so it cannot be resized.
    EXPECT_EQ(view->size(), QSize(340, 380));
    EXPECT_EQ(view->minimumSize(), view->maximumSize());
    EXPECT_EQ(header(), "Velmora Capture");
    EXPECT_EQ(view->navigation(), PopoverNavigation {});
    EXPECT_FALSE(shown(QStringLiteral("recordingStatusStrip")));
}

TEST_F(PopoverTest, SettingsThenIssuesThenBackTwice)
{
    Values values = signedIn();
    values.attentionCount = 3;
    build(values);
    view->show();

    click(QStringLiteral("row-settings"));
    settle();
    // Navigation holds the current route and the route back leads to: opening settings from the
    // root gives settings over root.
    EXPECT_EQ(view->navigation(), (PopoverNavigation { CaptureRoute::settings, CaptureRoute::root }));
    EXPECT_EQ(header(), "< Settings");
    EXPECT_EQ(view->currentScreen()->objectName(), "screen-settings");

    // The settings screen opens other routes through the view's open action.
    view->open(CaptureRoute::issues);
    settle();
    EXPECT_EQ(header(), "< Issues") << "the header never counts issues";

    // Back from issues lands on settings over root; a second back reaches root, whose back route
    // is root itself, the same value as a default PopoverNavigation.
    click(QStringLiteral("back"));
    settle();
    EXPECT_EQ(view->navigation(), (PopoverNavigation { CaptureRoute::settings, CaptureRoute::root }));
    click(QStringLiteral("back"));
    settle();
    EXPECT_EQ(view->navigation(), (PopoverNavigation { CaptureRoute::root, CaptureRoute::root }));
    EXPECT_EQ(header(), "Velmora Capture");
    ASSERT_NE(root(), nullptr);
}

TEST_F(PopoverTest, AccountBranchFollowsTheSession)
{
    build();
    view->show();
    // With no values set, the session is not restored yet, so only the checking-session state
    // shows.
    EXPECT_TRUE(shown(QStringLiteral("checkingSession")));
    EXPECT_FALSE(shown(QStringLiteral("signIn")));
    EXPECT_FALSE(shown(QStringLiteral("recorderCard")));

    Values values;
    values.sessionRestored = true;
    model.set(values);
    EXPECT_TRUE(shown(QStringLiteral("signIn")));
    EXPECT_FALSE(shown(QStringLiteral("checkingSession")));

    model.set(signedIn());
    EXPECT_TRUE(shown(QStringLiteral("recorderCard")));
    EXPECT_FALSE(shown(QStringLiteral("signIn")));
}

TEST_F(PopoverTest, RowsFollowSignInPendingAndTheAttentionCount)
{
    build();
    view->show();
    // Before the session is restored, the root lists only the settings row.
    EXPECT_EQ(root()->rows(), QList<CaptureRoute> { CaptureRoute::settings });

    Values values;
    values.sessionRestored = true;
    values.pending = true;
    values.attentionCount = 3;
    // A restored but pending session with three issues lists recent, issues, settings and account
    // in that order, and the issues row carries the count.
    model.set(values);
    EXPECT_EQ(root()->rows(),
        (QList<CaptureRoute> {
            CaptureRoute::recent, CaptureRoute::issues, CaptureRoute::settings, CaptureRoute::account }));
    NavigationRow *issues = root()->row(CaptureRoute::issues);
    ASSERT_NE(issues, nullptr);
    EXPECT_EQ(issues->text(), "Issues (3)");
    // Kept to compare by pointer after the rows are rebuilt for a zero count.
    NavigationRow *settings = root()->row(CaptureRoute::settings);

    values.attentionCount = 0;
    model.set(values);
    EXPECT_EQ(root()->row(CaptureRoute::issues), nullptr);
    EXPECT_EQ(root()->row(CaptureRoute::settings), settings) << "rows are kept by their route";
}

TEST_F(PopoverTest, FaultAndVisitFailuresAreShownAsPlainTextByIdentity)
{
    Values values = signedIn();
    build(values);
    view->show();
    EXPECT_FALSE(shown(QStringLiteral("captureFault")));
    EXPECT_TRUE(view->findChildren<SymbolLabel *>(QStringLiteral("visitFailure")).isEmpty());

    const QString markup = QStringLiteral("Could not start <b>the microphone</b> &amp; more");
    values.captureFault = markup;
    // The fault and the failed issue share a markup string, which must appear literally since
    // every label uses plain text.
    const auto failed = StandInPopoverModel::issue(CaptureIssue::Severity::failed, markup);
    const auto degraded = StandInPopoverModel::issue(CaptureIssue::Severity::degraded, QStringLiteral("Quieter."));
    values.visitFailures = { failed, degraded };
    model.set(values);

    auto *fault = find<SymbolLabel>(QStringLiteral("captureFault"));
    EXPECT_TRUE(fault->isVisibleTo(view.get()));
    EXPECT_EQ(fault->text(), markup);
    EXPECT_EQ(fault->label().textFormat(), Qt::PlainText);
    EXPECT_EQ(fault->property("tone").toString(), "red");

    auto labels = view->findChildren<SymbolLabel *>(QStringLiteral("visitFailure"));
    ASSERT_EQ(labels.size(), 2);
    // Labels are looked up by text, so the test does not depend on the order findChildren returns
    // them in.
    QMap<QString, SymbolLabel *> byText;
    for (auto *label : labels) {
        EXPECT_EQ(label->label().textFormat(), Qt::PlainText);
        byText.insert(label->text(), label);
    }
    EXPECT_EQ(byText.value(markup)->property("tone").toString(), "red");
    EXPECT_EQ(byText.value(markup)->property("symbol").toString(), "dialog-error-symbolic");
    EXPECT_EQ(byText.value(QStringLiteral("Quieter."))->property("tone").toString(), "amber");

    // After the failed issue is removed, settle deletes its label. The degraded issue's label must
    // be the same object as before, and the cleared fault must hide its label.
    SymbolLabel *kept = byText.value(QStringLiteral("Quieter."));
    values.visitFailures = { degraded };
    values.captureFault.reset();
    model.set(values);
    settle();
    labels = view->findChildren<SymbolLabel *>(QStringLiteral("visitFailure"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first(), kept) << "a failure's label is kept by the issue's id";
    EXPECT_FALSE(fault->isVisibleTo(view.get()));
}

TEST_F(PopoverTest, OverflowKeepsTheContentsWidthAndTheFooterEndsWithTheContent)
{
    build(signedIn());
    view->show();
    settle();
    // Maps a widget's right edge into view coordinates, so widgets in different parents can be
    // compared.
    const auto rightEdge = [&](QWidget *widget) { return widget->mapTo(view.get(), QPoint(widget->width(), 0)).x(); };
    auto *bar = find<QWidget>(QStringLiteral("scrollBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    // Width and right edge are recorded before any overflow, while no scroll bar is visible.
    const int width = view->currentScreen()->width();
    const int edge = rightEdge(find<QWidget>(QStringLiteral("dictate")));
    EXPECT_EQ(rightEdge(find<QWidget>(QStringLiteral("quit"))), edge);
    EXPECT_EQ(rightEdge(find<QWidget>(QStringLiteral("footer"))), edge);

    // A visit starts with more problems than the popover can hold.
    Values values = signedIn();
    // Eight degraded failures on a running recording are more than the fixed frame can hold.
    values.recorder = StandInPopoverModel::capturing(60);
    for (int i = 0; i < 8; ++i)
        values.visitFailures.push_back(StandInPopoverModel::issue(CaptureIssue::Severity::degraded,
            QStringLiteral("The output device changed during the visit, number %1.").arg(i)));
    model.set(values);
    // The screen's layout, then the area's range.
    settle();
    settle();
    EXPECT_TRUE(bar->isVisible());
    // The screen keeps its width when the bar appears, so the bar sits beside the content rather
    // than narrowing it.
    EXPECT_EQ(view->currentScreen()->width(), width);
    EXPECT_EQ(rightEdge(find<QWidget>(QStringLiteral("endRecording"))), edge);
    // The bar stays out of the content.
    EXPECT_GE(bar->mapTo(view.get(), QPoint(0, 0)).x(), edge);
}

TEST_F(PopoverTest, UsageStripOnlyForACappedPlan)
{
    Values values = signedIn();
    // The test pins only that this plan summary leaves the usage strip hidden and the next one
    // shows it.
    values.summary = StandInPopoverModel::plan(3, 0);
    build(values);
    view->show();
    EXPECT_FALSE(shown(QStringLiteral("rootUsageStrip")));
    values.summary = StandInPopoverModel::plan(-2, 15);
    model.set(values);
    EXPECT_TRUE(shown(QStringLiteral("rootUsageStrip")));
}

TEST_F(PopoverTest, QuitWithoutWarningTerminatesAtOnce)
{
    build(signedIn());
    view->show();
    // Without a quit warning, Quit calls the termination callback at once and no question appears.
    click(QStringLiteral("quit"));
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(shown(QStringLiteral("quitConfirmation")));
}

TEST_F(PopoverTest, QuitWithWarningAsksFirst)
{
    Values values = signedIn();
    values.quitWarning = QStringLiteral("A visit is recording.");
    build(values);
    view->show();

    click(QStringLiteral("quit"));
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(shown(QStringLiteral("quitConfirmation")));
    EXPECT_EQ(find<CaptureLabel>(QStringLiteral("quitWarning"))->text(), "A visit is recording.");
    EXPECT_EQ(find<CaptureLabel>(QStringLiteral("quitWarning"))->property("tone").toString(), "amber");
    // While the question stands, Quit is not counted as a second confirmation.
    click(QStringLiteral("quit"));
    EXPECT_EQ(terminations, 0) << "Quit again while the warning stands changes nothing";

    click(QStringLiteral("keepRunning"));
    EXPECT_FALSE(shown(QStringLiteral("quitConfirmation")));
    EXPECT_EQ(terminations, 0);

    // After Keep Running the question is gone, so Quit asks again and only Quit Anyway terminates.
    click(QStringLiteral("quit"));
    click(QStringLiteral("quitAnyway"));
    EXPECT_EQ(terminations, 1);
}

TEST_F(PopoverTest, QuestionDoesNotReturnUnaskedAfterTheWarningClearsOrThePopoverCloses)
{
    Values values = signedIn();
    values.quitWarning = QStringLiteral("A visit is still being processed.");
    build(values);
    view->show();
    click(QStringLiteral("quit"));
    ASSERT_TRUE(shown(QStringLiteral("quitConfirmation")));

    Values cleared = values;
    cleared.quitWarning.reset();
    // Clearing the warning withdraws the question, and restoring the warning does not bring it
    // back until Quit is pressed again.
    model.set(cleared);
    EXPECT_FALSE(shown(QStringLiteral("quitConfirmation")));
    model.set(values);
    EXPECT_FALSE(shown(QStringLiteral("quitConfirmation")));
    click(QStringLiteral("quit"));
    EXPECT_TRUE(shown(QStringLiteral("quitConfirmation")));

    // Hiding and showing the view drops a standing question. The Quit after the show therefore
    // only asks again and terminates nothing.
    view->hide();
    view->show();
    EXPECT_FALSE(shown(QStringLiteral("quitConfirmation")));
    click(QStringLiteral("quit"));
    EXPECT_EQ(terminations, 0);
}

TEST_F(PopoverTest, UpdateNoteOnEveryRouteAndBesideTheQuestion)
{
    Values values = signedIn();
    values.updateWaiting = true;
    values.quitWarning = QStringLiteral("A visit is recording.");
    build(values);
    view->show();
    // Every route in allCaptureRoutes is opened in turn, and the update note must be visible on
    // each.
    for (auto route : allCaptureRoutes) {
        view->open(route);
        settle();
        EXPECT_TRUE(shown(QStringLiteral("updateNote"))) << captureRouteName(route).toStdString();
    }
    EXPECT_EQ(find<CaptureLabel>(QStringLiteral("updateNote"))->text(),
        QStringLiteral("A newer version is available. Velmora will say where to get it when this visit ends."));
    click(QStringLiteral("quit"));
    EXPECT_TRUE(shown(QStringLiteral("updateNote")));
    EXPECT_TRUE(shown(QStringLiteral("quitConfirmation")));
    EXPECT_EQ(find<CaptureLabel>(QStringLiteral("version"))->text(), "Version 0.1.0 (1)");
}

TEST_F(PopoverTest, EachShowScansOnceAndRefreshesTheAccountOnce)
{
    build(signedIn());
    // Building the view does not scan. Two shows without a hide count as one, and settle lets the
    // queued scan and account refresh run.
    EXPECT_EQ(model.scans, 0);
    view->show();
    view->show();
    settle();
    EXPECT_EQ(model.scans, 1);
    EXPECT_EQ(model.accountRefreshes, 1);
    view->open(CaptureRoute::settings);
    settle();
    EXPECT_EQ(model.scans, 1) << "navigation is not a show";
    view->hide();
    view->show();
    // Only a hide followed by a show starts the second scan and account refresh; opening a route
    // does not.
    EXPECT_EQ(model.scans, 2);
    EXPECT_EQ(model.accountRefreshes, 2);
}

TEST_F(PopoverTest, LevelsRefreshAboutTwentyTimesASecondOnlyWhileShown)
{
    build(signedIn());
    settle();
    EXPECT_FALSE(view->isTicking());
    EXPECT_EQ(model.levelRefreshes, 0);

    QElapsedTimer clock;
    view->show();
    clock.start();
    ASSERT_TRUE(view->isTicking());
    // Waits for at least ten refreshes, then bounds the count by elapsed time. With the 50 ms tick
    // the failure message names, 520 ms allows at most 520 / 50 + 2 = 12 refreshes, the two for a
    // refresh at show and timer slack.
    ASSERT_TRUE(test::waitUntil([&] { return model.levelRefreshes >= 10; }));
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(model.levelRefreshes, elapsed / MenuContentView::tickMilliseconds + 2)
        << "never more than one refresh per 50 ms";

    view->hide();
    EXPECT_FALSE(view->isTicking());
    const int atHide = model.levelRefreshes;
    QElapsedTimer idle;
    idle.start();
    // Events keep being processed for 300 ms in 20 ms slices, so a timer still running after the
    // hide would have fired.
    while (idle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(model.levelRefreshes, atHide);
}

TEST_F(PopoverTest, StripShowsRunningCapturesOnOtherRoutes)
{
    // One instant for the recording and the strip's clock: the time shown must not depend on how long
    // the test takes to get here.
    const Date now = Date::now();
    Values values = signedIn();
    // 75 × 60 + 3 = 4503 seconds is expected as "75:03", so minutes past the hour are not carried
    // into an hours field.
    values.recorder = StandInPopoverModel::capturing(75 * 60 + 3, false, now);
    // The meter is expected to read 0.05, the microphone entry, rather than the system audio one.
    values.levels = { { SourceKind::systemAudio, 0.001f }, { SourceKind::microphone, 0.05f } };
    build(values);
    auto *strip = find<RecordingStatusStrip>(QStringLiteral("recordingStatusStrip"));
    strip->setClock([now] { return now; });
    view->show();
    EXPECT_FALSE(strip->isVisibleTo(view.get())) << "the root never shows the strip";

    view->open(CaptureRoute::recent);
    settle();
    EXPECT_TRUE(strip->isVisibleTo(view.get()));
    EXPECT_EQ(strip->property("state").toString(), "recording");
    EXPECT_EQ(strip->elapsedText(), "75:03");
    EXPECT_EQ(strip->accessibleName(), "Recording, 75:03, Audio level");
    auto *meter = strip->findChild<LevelMeter *>();
    EXPECT_FLOAT_EQ(meter->level(), 0.05f);
    EXPECT_EQ(meter->accessibleName(), "Audio level");

    values.recorder = StandInPopoverModel::capturing(30, true, now);
    // Paused with no levels, the strip reports paused and the meter turns amber.
    values.levels = {};
    model.set(values);
    EXPECT_EQ(strip->property("state").toString(), "paused");
    EXPECT_EQ(meter->property("tone").toString(), "amber");

    // The symbol is drawn in the scheme's own amber, and drawn again when the scheme changes while running.
    DesktopAppearance::follow();
    auto *symbol = strip->findChild<QLabel *>(QStringLiteral("recordingSymbol"));
    const QPalette previous = QApplication::palette();
    QApplication::setPalette(DesktopAppearance::palette(CapturePalette::Appearance::light));
    auto *elapsed = strip->findChild<CaptureLabel *>(QStringLiteral("elapsed"));
    const QImage light = symbol->pixmap().toImage();
    const QColor lightText = elapsed->palette().color(QPalette::WindowText);
    QApplication::setPalette(DesktopAppearance::palette(CapturePalette::Appearance::dark));
    EXPECT_NE(symbol->pixmap().toImage(), light);
    EXPECT_NE(elapsed->palette().color(QPalette::WindowText), lightText) << "the kit's labels follow too";
    QApplication::setPalette(previous);

    // A mixing recorder no longer counts as a running capture, so the strip hides.
    values.recorder = StandInPopoverModel::mixing(30);
    model.set(values);
    EXPECT_FALSE(strip->isVisibleTo(view.get()));
}

TEST_F(PopoverTest, RouteChangesAreDrawnAsATransitionThatEndsOrGoesWithThePopover)
{
    build(signedIn());
    // Animation is turned back on only here, so a route change creates a routeTransition overlay.
    view->setAnimated(true);
    view->show();
    auto transitions = [&] { return view->findChildren<QWidget *>(QStringLiteral("routeTransition")).size(); };

    view->open(CaptureRoute::settings);
    // The overlay appears at once while the new screen is already current beneath it, and
    // waitUntil gives the overlay time to remove itself.
    EXPECT_EQ(transitions(), 1);
    EXPECT_EQ(view->currentScreen()->objectName(), "screen-settings") << "the new screen stands at once beneath";
    EXPECT_TRUE(test::waitUntil([&] { return transitions() == 0; }));

    view->goBack();
    EXPECT_EQ(transitions(), 1);
    // Hiding ends a running transition; settle deletes its overlay.
    view->hide();
    settle();
    EXPECT_EQ(transitions(), 0) << "nothing keeps animating behind a closed popover";

    view->open(CaptureRoute::account);
    EXPECT_EQ(transitions(), 0) << "a hidden popover changes route without drawing";
}

TEST_F(PopoverTest, PopupClosesOnEscapeAndTheWindowFormDoesNot)
{
    model.set(signedIn());
    PopoverWindow popup(model, PopoverWindow::Form::popup, [] {});
    // An empty anchor rectangle is passed to present. Escape hides the popup and stops its
    // ticking, whereas the window form keeps a normal frame and ignores Escape.
    popup.present(QRect());
    ASSERT_TRUE(popup.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&popup, &escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(popup.content().isTicking());

    PopoverWindow window(model, PopoverWindow::Form::window, [] {});
    window.present(QRect());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Window));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QApplication::sendEvent(&window, &escape);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(PopoverTest, KeyboardPressesTheFocusedControlAndTheDefaultOnlyWithoutOne)
{
    model.set(signedIn());
    PopoverWindow popup(model, PopoverWindow::Form::popup, [] {});
    popup.content().setAnimated(false);
    popup.present(QRect());
    // The popup has to be the active window before focus and key clicks are checked, or the keys
    // would go elsewhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popup));
    const auto returnOn = [](QWidget *target) { QTest::keyClick(target, Qt::Key_Return); };

    // Opened, the focus rests on Start Visit: Return presses it.
    EXPECT_EQ(test::describe(QApplication::focusWidget()), "startVisit");
    // Falls back to the popup when nothing has focus, so the key click still has a target.
    returnOn(QApplication::focusWidget() ? QApplication::focusWidget() : &popup);
    EXPECT_EQ(model.started, QList<CaptureMode> { CaptureMode::visit });
    // With no control focused, Return is Start Visit all the same.
    model.started.clear();
    // Focusing the content itself leaves no control focused, yet Return still starts a visit as
    // the default action.
    popup.content().setFocus(Qt::OtherFocusReason);
    returnOn(&popup.content());
    EXPECT_EQ(model.started, QList<CaptureMode> { CaptureMode::visit });

    const QList<QWidget *> stops = test::expectVisibleTabStops(popup);
    // In the order they are seen, top to bottom.
    ASSERT_FALSE(stops.isEmpty());
    EXPECT_EQ(test::describe(stops.first()), "startVisit");
    EXPECT_EQ(test::describe(stops.last()), "quit");
    // Returns null after recording a failure, so the ASSERT_NE that follows each lookup stops the
    // test cleanly.
    const auto stop = [&](const QString &name) -> QWidget * {
        for (QWidget *widget : stops)
            if (widget->objectName() == name)
                return widget;
        ADD_FAILURE() << "Tab never reaches " << name.toStdString();
        return nullptr;
    };

    // A focused Dictate takes Return and Space for itself.
    QWidget *dictate = stop(QStringLiteral("dictate"));
    ASSERT_NE(dictate, nullptr);
    // Return, Enter and Space on a focused Dictate each start dictation alone, never a visit.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space }) {
        model.started.clear();
        dictate->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dictate, key);
        EXPECT_EQ(model.started, QList<CaptureMode> { CaptureMode::dictation }) << key;
    }

    // Return on a focused navigation row opens its screen.
    model.started.clear();
    QWidget *settings = stop(QStringLiteral("row-settings"));
    ASSERT_NE(settings, nullptr);
    settings->setFocus(Qt::TabFocusReason);
    // Return on a focused row navigates to its route and starts nothing.
    returnOn(settings);
    EXPECT_EQ(popup.content().routeName(), QStringLiteral("settings"));
    EXPECT_TRUE(model.started.isEmpty());
}

TEST_F(PopoverTest, WindowFormOpensInTheMiddleOfTheScreenThenStaysWhereItIsPut)
{
    model.set(signedIn());
    PopoverWindow window(model, PopoverWindow::Form::window, [] {});
    window.present(QRect());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Within what a window frame adds.
    EXPECT_LE((window.frameGeometry().center() - available.center()).manhattanLength(), 16)
        << window.frameGeometry().center().x() << "," << window.frameGeometry().center().y();

    window.hide();
    // Moved while hidden, the window reopens where it was put instead of being centred again.
    window.move(available.topLeft() + QPoint(10, 20));
    window.present(QRect());
    EXPECT_EQ(window.pos(), available.topLeft() + QPoint(10, 20));
}

} // namespace
