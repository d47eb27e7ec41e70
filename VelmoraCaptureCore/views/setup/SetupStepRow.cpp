/*
 * Builds one setup step's row: a heading with a symbol, a title and one trailing control, then
 * caption lines, with an extra control for the hotkey and sign-in steps. refresh redraws every
 * part from SetupStepRowState, which rowState makes from both models. That covers the statuses,
 * working flag and microphone answer, the login-item error and settings access. Refresh runs on
 * construction and on three model signals; the action button hands the step to the setup model.
 */
#include "VelmoraCaptureCore/views/setup/SetupStepRow.h"

#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"
#include "VelmoraCaptureCore/views/kit/BusyIndicator.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/popover/SignInView.h"
#include "VelmoraCaptureCore/views/setup/HotkeyRecorder.h"
#include "VelmoraCaptureCore/views/setup/RecorderBackdrop.h"
#include "VelmoraCaptureCore/views/setup/SetupSymbolView.h"
#include "VelmoraCaptureCore/views/setup/SetupWindowModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Every caption line is a wrapping caption label with the given object name.
CaptureLabel *caption(const char *name)
{
    auto *label = new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

SetupStepRow::SetupStepRow(SetupWindowModel &model, FirstRunModel &setup, SetupStep step, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_setup(setup)
    , m_step(step)
    , m_heading(new QWidget)
    , m_symbol(new SetupSymbolView(QApplication::font()))
    , m_title(new CaptureLabel(SetupStepRowState::stepTitle(step)))
    , m_action(new CaptureButton(CaptureButton::Style::secondary))
    , m_progress(new BusyIndicator(12))
    , m_explanation(caption("explanation"))
    , m_remedy(caption("remedy"))
    , m_conflict(caption("conflictNote"))
    , m_error(caption("loginItemError"))
    , m_link(new CaptureButton(CaptureButton::Style::link))
    , m_settingsInstruction(caption("settingsInstruction"))
{
    // The object name is "step-" followed by the step's case name, one per step.
    setObjectName(QStringLiteral("step-") + caseName(step));
    m_heading->setObjectName(QStringLiteral("heading"));
    m_title->setObjectName(QStringLiteral("title"));
    m_action->setObjectName(QStringLiteral("actionButton"));
    m_progress->setObjectName(QStringLiteral("progress"));
    m_link->setObjectName(QStringLiteral("settingsLink"));
    m_link->setTextStyle(TextStyle::Font::caption);
    // A fixed size keeps the button at the width refresh sets, so the heading does not stretch it.
    m_action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_explanation->setText(SetupStepRowState::stepExplanation(step));
    m_explanation->setTone(TextStyle::Tone::secondary);
    m_conflict->setText(SetupStepRowState::conflictText);
    m_conflict->setTint(CapturePalette::Color::amber);
    m_error->setTint(CapturePalette::Color::red);
    m_settingsInstruction->setTone(TextStyle::Tone::secondary);

    auto *heading = new QHBoxLayout(m_heading);
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(6);
    heading->addWidget(m_symbol, 0, Qt::AlignVCenter);
    heading->addWidget(m_title, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    heading->addWidget(m_action, 0, Qt::AlignVCenter);
    heading->addWidget(m_progress, 0, Qt::AlignVCenter);
    // Only the hotkey step builds a recorder; refresh touches it only when it exists.
    if (step == SetupStep::hotkey) {
        // The recorder keeps the name and the callback it was built with.
        const QPointer<FirstRunModel> target(&setup);
        auto *recorder = new HotkeyRecorder(
            model.shortcuts(), KeyboardShortcuts::toggleVisit, [target](std::optional<QKeyCombination>) {
                if (target)
                    target->refreshHotkey();
            });
        m_recorder = new RecorderBackdrop(recorder);
        heading->addWidget(m_recorder, 0, Qt::AlignVCenter);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_heading);
    column->addWidget(m_explanation);
    column->addWidget(m_remedy);
    column->addWidget(m_conflict);
    column->addWidget(m_error);
    // Only the sign-in step holds a sign-in form; its visibility follows showsSignInForm.
    if (step == SetupStep::signIn) {
        m_signIn = new SignInView(model.signInSession());
        column->addSpacing(2);
        column->addWidget(m_signIn);
    }
    column->addWidget(m_link, 0, Qt::AlignLeft);
    column->addWidget(m_settingsInstruction);

    connect(m_action, &QAbstractButton::clicked, this, &SetupStepRow::act);
    connect(m_link, &QAbstractButton::clicked, this, [this] {
        // The pane comes from the step's own link; a step without a settings link does nothing on
        // click.
        if (const auto link = SetupStepRowState::stepSettingsLink(m_step))
            m_model.openSettings(link->pane);
    });
    // Each of these three signals redraws the whole row from a fresh rowState.
    connect(&setup, &FirstRunModel::readStatusesChanged, this, &SetupStepRow::refresh);
    connect(&setup, &FirstRunModel::workingChanged, this, &SetupStepRow::refresh);
    connect(&model, &SetupWindowModel::changed, this, &SetupStepRow::refresh);
    refresh();
}

SetupStepRowState SetupStepRow::rowState() const
{
    const SetupStatuses statuses = m_setup.statuses();
    const auto found = statuses.constFind(m_step);
    // A step missing from the statuses map gives no status rather than a default one.
    const std::optional<SetupStatus> status
        = found == statuses.constEnd() ? std::nullopt : std::optional<SetupStatus>(*found);
    const auto link = SetupStepRowState::stepSettingsLink(m_step);
    // With no settings link, settings access counts as available; otherwise it is the window
    // model's answer for that pane.
    return SetupStepRowState::make(m_step, status, m_setup.working(), m_model.loginItemError(),
        !link || m_model.canOpenSettings(link->pane), m_setup.isMicrophoneUnanswered());
}

QString SetupStepRow::stateName() const
{
    return caseName(rowState().status);
}

void SetupStepRow::refresh()
{
    const SetupStepRowState state = rowState();
    m_symbol->set(state.symbol, state.symbolTone);
    m_heading->setAccessibleName(state.accessibleLabel);
    m_title->setAccessibleName(state.accessibleLabel);

    // Each trailing control is shown only when it matches trailing, so at most one of the three is
    // visible.
    m_action->setVisible(state.trailing == SetupStepRowState::Trailing::action);
    // The width is recomputed only when the title changes; for example, a size hint 87 wide gives
    // a fixed width of 89.
    if (m_action->text() != state.actionTitle) {
        m_action->setText(state.actionTitle);
        // The kit measures in whole pixels and would cut the last letters of the title.
        m_action->setFixedWidth(m_action->sizeHint().width() + 2);
    }
    m_progress->setVisible(state.trailing == SetupStepRowState::Trailing::progress);
    if (m_recorder)
        m_recorder->setVisible(state.trailing == SetupStepRowState::Trailing::recorder);

    // Each optional text fills its label and shows it only when present; an absent one leaves an
    // empty, hidden label.
    m_remedy->setText(state.remedy.value_or(QString()));
    applyTone(*m_remedy, state.remedyTone);
    m_remedy->setVisible(state.remedy.has_value());
    // The conflict note's text was set in the constructor; only its visibility follows the state.
    m_conflict->setVisible(state.conflictNote.has_value());
    m_error->setText(state.error.value_or(QString()));
    m_error->setVisible(state.error.has_value());
    if (m_signIn)
        m_signIn->setVisible(state.showsSignInForm);
    // The title is set and fitted only when there is a link; otherwise the old text stays in the
    // hidden button.
    if (state.link) {
        m_link->setText(state.link->label);
        fitLinkTitle(*m_link);
    }
    m_link->setVisible(state.link.has_value());
    m_settingsInstruction->setText(state.settingsInstruction.value_or(QString()));
    m_settingsInstruction->setVisible(state.settingsInstruction.has_value());
}

void SetupStepRow::act()
{
    // Runs to completion by itself; the model ignores a press while another step's action runs.
    m_setup.act(m_step);
}

} // namespace velmora
