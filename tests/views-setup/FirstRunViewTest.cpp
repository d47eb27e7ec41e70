/*
 * Tests the first-run setup view over the shared setup test model. It checks the scrolling list,
 * where preflight problem rows come ahead of the six step rows, and how that list follows problem
 * changes. It also checks the footer summary and button, which capture changes close the window,
 * the refresh on coming on screen, and the layout metrics. build() makes a fresh setup model each
 * time and builds the view with a close callback that counts into closes, then shows it and
 * processes events. listed() reads only the direct widgets of the stepList layout, in order.
 */
#include "SetupViewTest.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunView.h"
#include "VelmoraCaptureCore/views/setup/PreflightProblemRow.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRow.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace velmora;
using namespace velmora::test;

namespace {

// Builds a problem with the given code and UTF-8 summary, a fixed remedy and the provider-fixable
// flag. The tests below show that flag picks the row's tone: amber when fixable, red otherwise.
LaunchPreflight::Problem problem(LaunchPreflight::ProblemCode::Case code, const char *summary, bool fixable = false)
{
    LaunchPreflight::Problem p;
    p.code.kind = code;
    p.summary = QString::fromUtf8(summary);
    p.remedy = QStringLiteral("Do this and that, then open Velmora again.");
    p.isProviderFixable = fixable;
    return p;
}

class FirstRunViewTest : public SetupViewTest
{
protected:
    // Each call makes a new setup model. Processing events after show lets the view's on-show work
    // run before the tests look at it.
    FirstRunView &build()
    {
        setup = model().makeSetupModel();
        view = std::make_unique<FirstRunView>(model(), *setup, [this] { ++closes; });
        view->show();
        QApplication::processEvents();
        return *view;
    }
    /// The widgets of the scrolling list, top to bottom.
    QList<QWidget *> listed() const
    {
        QList<QWidget *> widgets;
        auto *layout = find(*view, QStringLiteral("stepList")).layout();
        // Layout items that hold no widget, such as spacers or stretches, are skipped.
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget *widget = layout->itemAt(i)->widget())
                widgets << widget;
        return widgets;
    }
    // Signs in, marks the microphone satisfied, refreshes, and then acts on the system audio step.
    // These are the three steps the footer lists as required.
    void satisfyRequired()
    {
        model().setSignedIn(true);
        permissions().microphone = SetupStatus::satisfied;
        auto refresh = setup->refresh();
        // Each future is waited on before the next call, so the refresh completes before the
        // system audio probe starts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.isReady(); }));
        auto probe = setup->act(SetupStep::systemAudio);
        ASSERT_TRUE(QTest::qWaitFor([&] { return probe.isReady(); }));
    }

    std::unique_ptr<FirstRunModel> setup;
    std::unique_ptr<FirstRunView> view;
    int closes = 0;
};

} // namespace

TEST_F(FirstRunViewTest, TheListStartsWithTheProblemsInOrderThenEveryStep)
{
    build();
    // With no problems, the list holds just the six steps, from signIn to hotkey.
    ASSERT_EQ(listed().size(), 6);
    EXPECT_EQ(listed().first()->objectName(), QStringLiteral("step-signIn"));
    EXPECT_EQ(listed().last()->objectName(), QStringLiteral("step-hotkey"));

    // A new test model takes two problems. The old view is dropped and a new one is built over
    // that model.
    m_model.reset();
    model().problems = { problem(LaunchPreflight::ProblemCode::Case::outsideApplications,
                             "Velmora Capture is not installed where it should be.", true),
        problem(LaunchPreflight::ProblemCode::Case::missingUpdateKeys, "<b>Update checks are not set up.</b>") };
    view.reset();
    build();
    const auto widgets = listed();
    ASSERT_EQ(widgets.size(), 8);
    auto *first = qobject_cast<PreflightProblemRow *>(widgets[0]);
    auto *second = qobject_cast<PreflightProblemRow *>(widgets[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(find<CaptureLabel>(*first, QStringLiteral("problemSummary")).text(), model().problems[0].summary);
    // The fixable problem is amber; the unfixable one below is red.
    EXPECT_EQ(first->toneName(), QStringLiteral("amber"));
    EXPECT_EQ(find<CaptureLabel>(*second, QStringLiteral("problemSummary")).text(), model().problems[1].summary);
    // A summary containing markup is shown as plain text, not rendered.
    EXPECT_EQ(find<CaptureLabel>(*second, QStringLiteral("problemSummary")).textFormat(), Qt::PlainText);
    EXPECT_EQ(second->toneName(), QStringLiteral("red"));
    EXPECT_EQ(find<CaptureLabel>(*second, QStringLiteral("problemRemedy")).toneName(), QStringLiteral("secondary"));
    EXPECT_EQ(widgets[2]->objectName(), QStringLiteral("step-signIn"));
}

TEST_F(FirstRunViewTest, ProblemsThatArriveAfterTheWindowWasBuiltAreListedAndFollowed)
{
    using Case = LaunchPreflight::ProblemCode::Case;
    build();
    ASSERT_EQ(listed().size(), 6);
    const auto summaries = [this] {
        QStringList texts;
        for (QWidget *widget : listed())
            if (qobject_cast<PreflightProblemRow *>(widget))
                texts << find<CaptureLabel>(*widget, QStringLiteral("problemSummary")).text();
        return texts;
    };

    // The answers arrive in turn on one live view: two problems, then one different problem, then
    // none. Rows are therefore added, replaced and removed.
    const QList<QList<LaunchPreflight::Problem>> answers {
        { problem(Case::outsideApplications, "First.", true), problem(Case::missingUpdateKeys, "Second.") },
        { problem(Case::systemTooOld, "Only this one.") },
        {},
    };
    for (const auto &answer : answers) {
        model().problems = answer;
        // The model's signal makes the view relist its problems, and processing events lets the
        // change apply.
        emit model().preflightProblemsChanged();
        QApplication::processEvents();
        QStringList expected;
        for (const auto &p : answer)
            expected << p.summary;
        EXPECT_EQ(summaries(), expected);
        ASSERT_EQ(listed().size(), 6 + answer.size());
        EXPECT_EQ(listed()[answer.size()]->objectName(), QStringLiteral("step-signIn"));
        // Widgets added to an already shown parent stay hidden in Qt until they are shown, so each
        // new problem row is checked as visible.
        for (int index = 0; index < int(answer.size()); ++index)
            EXPECT_TRUE(listed()[index]->isVisible());
    }
}

TEST_F(FirstRunViewTest, TheFooterFollowsTheRequiredStepsOnly)
{
    build();
    auto &summary = find<CaptureLabel>(*view, QStringLiteral("summary"));
    auto &button = find<QAbstractButton>(*view, QStringLiteral("closeButton"));
    // The footer names only the required steps still unmet, in list order.
    EXPECT_EQ(summary.text(), QStringLiteral("Still needed: Sign in to Velmora, Microphone, System Audio Recording."));
    EXPECT_EQ(summary.toneName(), QStringLiteral("secondary"));
    EXPECT_EQ(button.text(), QStringLiteral("Close"));

    // Signing in in the embedded form satisfies its step at once.
    model().setSignedIn(true);
    EXPECT_EQ(summary.text(), QStringLiteral("Still needed: Microphone, System Audio Recording."));

    satisfyRequired();
    // Once all three required steps are met, the summary turns green and the button reads Done.
    EXPECT_EQ(summary.text(), QStringLiteral("You're ready to record a visit."));
    EXPECT_EQ(summary.toneName(), QStringLiteral("green"));
    EXPECT_EQ(button.text(), QStringLiteral("Done"));
    EXPECT_TRUE(view->isReady());
    // The optional steps are still undone, and being ready closes nothing.
    EXPECT_EQ(view->row(SetupStep::notifications)->stateName(), QStringLiteral("pending"));
    EXPECT_EQ(closes, 0);
    // Done closes through the same callback as Close.
    click(button);
    EXPECT_EQ(closes, 1);
}

TEST_F(FirstRunViewTest, CloseWorksWhileStepsAreStillNeeded)
{
    build();
    click(find<QAbstractButton>(*view, QStringLiteral("closeButton")));
    EXPECT_EQ(closes, 1);
}

TEST_F(FirstRunViewTest, OnlyTheStartOfARecordingClosesTheWindow)
{
    // Already recording when shown: stays open.
    model().setCapturing(true);
    build();
    model().setSignedIn(true); // another change while capturing
    EXPECT_EQ(closes, 0);
    model().setCapturing(false); // the end does nothing
    EXPECT_EQ(closes, 0);
    model().setCapturing(true);
    EXPECT_EQ(closes, 1);
    model().setSignedIn(false);
    EXPECT_EQ(closes, 1);
}

TEST_F(FirstRunViewTest, ComingOnScreenRefreshesOnce)
{
    build();
    // Showing starts exactly one refresh. Settling and counting again proves that no second
    // refresh follows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions().count(QStringLiteral("refresh")) == 1; }));
    settle();
    EXPECT_EQ(permissions().count(QStringLiteral("refresh")), 1);

    // A permission allowed in the desktop's settings shows after that refresh.
    view->hide();
    permissions().microphone = SetupStatus::satisfied;
    view->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->row(SetupStep::microphone)->stateName() == u"satisfied"; }));
    EXPECT_EQ(permissions().count(QStringLiteral("refresh")), 2);
}

TEST_F(FirstRunViewTest, StepsThatFitRaiseNoScrollBarAndEveryPartEndsAtOneEdge)
{
    build();
    auto &scroll = find<QScrollArea>(*view, QStringLiteral("stepScroll"));
    // A maximum of 0 means the steps fit and there is nothing to scroll.
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(find(scroll, QStringLiteral("scrollBar")).isVisible());
    const auto rightEdge = [&](const QString &name) {
        QWidget &widget = find(*view, name);
        return widget.mapTo(view.get(), QPoint(widget.width(), 0)).x();
    };
    // Both sides have a 16-pixel margin: the close button ends at the view's width minus 16, and
    // the list starts at x 16. Every step row ends at that same right edge.
    const int edge = rightEdge(QStringLiteral("closeButton"));
    EXPECT_EQ(edge, FirstRunView::width - 16);
    EXPECT_EQ(find(*view, QStringLiteral("stepList")).mapTo(view.get(), QPoint(0, 0)).x(), 16);
    for (SetupStepRow *row : view->findChildren<SetupStepRow *>())
        EXPECT_EQ(row->mapTo(view.get(), QPoint(row->width(), 0)).x(), edge) << qPrintable(row->objectName());
}

TEST_F(FirstRunViewTest, TheContentKeepsItsSizeAndScrollsALongList)
{
    // Six long problems make the list taller than the view.
    for (int i = 0; i < 6; ++i)
        model().problems << problem(LaunchPreflight::ProblemCode::Case::missingUsageDescription,
            "A usage description is missing from the build, which keeps the audio from being recorded.");
    model().problems[0].code.key = QStringLiteral("a");
    build();
    // The view keeps its fixed 420×560 size and scrolls instead of growing.
    EXPECT_EQ(view->size(), QSize(420, 560));
    auto &scroll = find<QScrollArea>(*view, QStringLiteral("stepScroll"));
    EXPECT_GT(scroll.verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(find(scroll, QStringLiteral("scrollBar")).isVisible());
    // The heading stays 16 pixels from the top, so the long list pushes nothing above it.
    EXPECT_EQ(find(*view, QStringLiteral("heading")).mapTo(view.get(), QPoint()).y(), 16);
}
