#pragma once

#include "VelmoraCaptureCore/views/popover/CallPromptCardState.h"

#include <QWidget>

#include <functional>

namespace velmora {

class CaptureButton;
class CaptureLabel;

/// The call prompt inside the recorder card: its headline, a line of explanation for some prompts, and
/// the one button that declines it. Starting or ending a capture otherwise is what accepts it.
class CallPromptCard : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)

public:
    /// decline: answers the shown prompt as declined.
    explicit CallPromptCard(std::function<void()> decline, QWidget *parent = nullptr);

    void setPrompt(const CallPromptCardState::Prompt &prompt);
    const CallPromptCardState &shown() const { return m_shown; }
    QString stateName() const;

private:
    std::function<void()> m_decline;
    CallPromptCardState::Prompt m_prompt;
    CallPromptCardState m_shown;
    CaptureLabel *m_headline;
    CaptureButton *m_button;
    CaptureLabel *m_explanation;
};

} // namespace velmora
