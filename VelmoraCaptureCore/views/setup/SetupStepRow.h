#pragma once

#include "VelmoraCaptureCore/app/SetupStep.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRowState.h"

#include <QWidget>

namespace velmora {

class BusyIndicator;
class CaptureButton;
class CaptureLabel;
class FirstRunModel;
class HotkeyRecorder;
class SetupSymbolView;
class SetupWindowModel;
class SignInView;

/// One step of the first-run setup: its status symbol and title, what the step is for, and whatever
/// moves it forward (a button, progress, the inline sign-in form, the shortcut recorder, a remedy text, a
/// link to the desktop's settings). Every status comes from the setup model and every action is the
/// model's; the row only decides what shows.
class SetupStepRow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)

public:
    /// The model and the setup model outlive the row.
    SetupStepRow(SetupWindowModel &model, FirstRunModel &setup, SetupStep step, QWidget *parent = nullptr);

    SetupStep step() const { return m_step; }
    SetupStepRowState rowState() const;
    /// The status's case name.
    QString stateName() const;
    /// Reads the statuses again (they are read live for sign-in and the shortcut).
    void refresh();

private:
    void act();

    SetupWindowModel &m_model;
    FirstRunModel &m_setup;
    const SetupStep m_step;
    QWidget *m_heading;
    SetupSymbolView *m_symbol;
    CaptureLabel *m_title;
    CaptureButton *m_action;
    BusyIndicator *m_progress;
    QWidget *m_recorder = nullptr;
    CaptureLabel *m_explanation;
    CaptureLabel *m_remedy;
    CaptureLabel *m_conflict;
    CaptureLabel *m_error;
    SignInView *m_signIn = nullptr;
    CaptureButton *m_link;
    CaptureLabel *m_settingsInstruction;
};

} // namespace velmora
