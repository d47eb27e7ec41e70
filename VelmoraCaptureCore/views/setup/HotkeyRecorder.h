#pragma once

#include "VelmoraCaptureCore/views/setup/HotkeyRecorderState.h"

#include <QKeyCombination>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class CaptureButton;
class CaptureLabel;
class KeyboardShortcuts;

/// The control that records the global shortcut for one name: a click (or Space) starts a recording,
/// the next combination that can be a global shortcut is stored through the shortcut component, Escape
/// gives up and Backspace or the clear button forgets the stored one. It shows the combination in the
/// desktop's usual form ("Ctrl+Alt+V") and tells when another application holds it. It draws no border
/// or background of its own: its holder does.
class HotkeyRecorder : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)
    Q_PROPERTY(QString text READ text)

public:
    /// Called after every change the user makes: the new combination, or none when cleared.
    using OnChange = std::function<void(std::optional<QKeyCombination>)>;

    /// The component outlives the control; the name and the callback stay as built.
    HotkeyRecorder(KeyboardShortcuts &shortcuts, QString name, OnChange onChange, QWidget *parent = nullptr);

    HotkeyRecorderState recorderState() const;
    QString stateName() const;
    QString text() const;
    bool isRecording() const { return m_recording; }

    void startRecording();
    void cancelRecording();
    /// Forgets the stored combination.
    void clear();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void refresh();
    void store(std::optional<QKeyCombination> combination);

    KeyboardShortcuts &m_shortcuts;
    const QString m_name;
    const OnChange m_onChange;
    bool m_recording = false;
    CaptureLabel *m_text;
    CaptureButton *m_clear;
};

} // namespace velmora
