/*
 * Builds the fixed-size setup window: a heading, a scrolling list of preflight problem rows
 * followed by one SetupStepRow per setup step, and a footer with a summary and a single button.
 * redraw derives the summary, its tone and the button title from the FirstRunModel's statuses and
 * refreshes every step row. It runs on status changes and on the window model's changed signal.
 * showProblems keeps the problem rows at the top of the list in step with the preflight result.
 * recorderChanged closes the window when a recording starts, and showEvent starts an asynchronous
 * refresh of the statuses.
 */
#include "VelmoraCaptureCore/views/setup/FirstRunView.h"

#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/CaptureScrollArea.h"
#include "VelmoraCaptureCore/views/kit/Divider.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/setup/PreflightProblemRow.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRow.h"
#include "VelmoraCaptureCore/views/setup/SetupWindowModel.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace velmora {

FirstRunView::FirstRunView(SetupWindowModel &model, FirstRunModel &setup, std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_setup(setup)
    , m_close(std::move(close))
    , m_wasCapturing(model.isCapturing())
    , m_summary(new CaptureLabel({}, TextStyle::Font::callout, CaptureLabel::Layout::wrapping))
    , m_button(new CaptureButton(CaptureButton::Style::primary))
{
    setObjectName(QStringLiteral("firstRunView"));
    setFixedSize(width, height);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_button->setObjectName(QStringLiteral("closeButton"));
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The step list's trailing gutter holds the thin scroll bar and lies in the trailing padding; the
    // heading and the footer keep out of it, so that every control ends at the same edge.
    constexpr int padding = 16;
    constexpr int gutter = 12;
    auto *outer = new QVBoxLayout(this);
    // The right margin is 16 − 12 = 4. The header, the step list and the footer each add the
    // 12-pixel gutter back on the right, so their contents end 16 pixels from the edge, while the
    // list's scroll bar sits in that gutter.
    outer->setContentsMargins(padding, padding, padding - gutter, padding);
    outer->setSpacing(12);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(0, 0, gutter, 0);
    header->setSpacing(2);
    auto *heading = new CaptureLabel(FirstRunViewState::heading, TextStyle::Font::headline);
    heading->setObjectName(QStringLiteral("heading"));
    auto *introduction
        = new CaptureLabel(FirstRunViewState::introduction, TextStyle::Font::callout, CaptureLabel::Layout::wrapping);
    introduction->setObjectName(QStringLiteral("introduction"));
    introduction->setTone(TextStyle::Tone::secondary);
    header->addWidget(heading);
    header->addWidget(introduction);
    outer->addLayout(header);

    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("stepList"));
    auto *rows = new QVBoxLayout(list);
    // m_list must be set before showProblems runs, because it inserts problem rows into this
    // layout.
    m_list = rows;
    rows->setContentsMargins(0, 0, gutter, 0);
    rows->setSpacing(12);
    // Problem rows go in before the step rows are added, so they start at index 0 and stay above
    // the steps.
    showProblems();
    for (SetupStep step : allSetupSteps()) {
        auto *row = new SetupStepRow(model, setup, step);
        m_rows << row;
        rows->addWidget(row);
    }
    rows->addStretch(1);
    auto *scroll = new CaptureScrollArea;
    scroll->setObjectName(QStringLiteral("stepScroll"));
    scroll->setContent(list);
    // The list does not paint its own background, so whatever is behind the scroll area shows
    // through.
    list->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto *footer = new QVBoxLayout;
    footer->setContentsMargins(0, 0, gutter, 0);
    footer->setSpacing(8);
    footer->addWidget(new Divider);
    auto *line = new QHBoxLayout;
    line->addWidget(m_summary, 1, Qt::AlignBottom);
    line->addWidget(m_button, 0, Qt::AlignBottom);
    footer->addLayout(line);
    outer->addLayout(footer);

    connect(m_button, &QAbstractButton::clicked, this, [this] {
        if (m_close)
            m_close();
    });
    connect(&setup, &FirstRunModel::readStatusesChanged, this, &FirstRunView::redraw);
    connect(&model, &SetupWindowModel::changed, this, &FirstRunView::redraw);
    // A single changed signal triggers both a redraw and the check for a recording that just
    // started.
    connect(&model, &SetupWindowModel::changed, this, &FirstRunView::recorderChanged);
    connect(&model, &SetupWindowModel::preflightProblemsChanged, this, &FirstRunView::showProblems);
    redraw();
}

FirstRunViewState FirstRunView::viewState() const
{
    return FirstRunViewState::make(m_setup.statuses());
}

// A linear search over the step rows. It returns null for a step that has no row.
SetupStepRow *FirstRunView::row(SetupStep step) const
{
    for (SetupStepRow *row : m_rows)
        if (row->step() == step)
            return row;
    return nullptr;
}

void FirstRunView::redraw()
{
    const FirstRunViewState state = viewState();
    m_summary->setText(state.summary);
    applyTone(*m_summary, state.summaryTone);
    m_button->setText(state.buttonTitle);
    // std::as_const keeps the loop from detaching the shared list.
    for (SetupStepRow *row : std::as_const(m_rows))
        row->refresh();
}

void FirstRunView::showProblems()
{
    // The preflight usually answers after the window was built. Rows are kept in place and refilled,
    // so the steps below do not move for a change of wording.
    const QList<LaunchPreflight::Problem> problems = m_model.preflightProblems();
    // For example, with three rows and one problem, the last two rows are deleted and the first is
    // refilled. With no rows and two problems, two new rows are inserted at positions 0 and 1,
    // above the steps.
    while (m_problemRows.size() > problems.size())
        delete m_problemRows.takeLast();
    for (qsizetype index = 0; index < problems.size(); ++index) {
        if (index < m_problemRows.size()) {
            m_problemRows[index]->set(problems[index]);
            continue;
        }
        auto *row = new PreflightProblemRow(problems[index]);
        m_problemRows << row;
        // Problem rows are always the first entries in the layout, so the problem's index is also
        // its layout position.
        m_list->insertWidget(int(index), row);
    }
}

void FirstRunView::recorderChanged()
{
    // Only the start of a recording closes the window; one already under way when it opened does not.
    const bool capturing = m_model.isCapturing();
    // A start is the change from not capturing to capturing. Any later change, including the end
    // of that capture, only updates the baseline.
    const bool started = capturing && !m_wasCapturing;
    m_wasCapturing = capturing;
    if (started && m_close)
        m_close();
}

void FirstRunView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only shows caused by the application trigger a refresh. Shows the window system reports
    // itself, such as restoring the window, are skipped.
    if (!event->spontaneous())
        refresh(&m_setup, this);
}

// The task is started and not awaited. Both the model and the view may be destroyed while it
// waits, so each is checked through its QPointer before use.
QCoro::Task<> FirstRunView::refresh(QPointer<FirstRunModel> setup, QPointer<FirstRunView> view)
{
    if (!setup)
        co_return;
    co_await setup->refresh();
    // The view redraws itself after the refresh only if it still exists at that point.
    if (view)
        view->redraw();
}

} // namespace velmora
