/*
 * Drives the shortcut recorder from key, mouse and focus events, with m_recording saying whether
 * the next key is captured. Every change ends in refresh, which rebuilds the label, tint, clear
 * button, accessible name and tooltip from HotkeyRecorderState. A new combination is written to
 * the shortcut component first, then shown, then passed to the callback. Changes made elsewhere
 * for the same name arrive through shortcutChanged.
 */
#include "VelmoraCaptureCore/views/setup/HotkeyRecorder.h"

#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

namespace velmora {

HotkeyRecorder::HotkeyRecorder(KeyboardShortcuts &shortcuts, QString name, OnChange onChange, QWidget *parent)
    : QWidget(parent)
    , m_shortcuts(shortcuts)
    , m_name(std::move(name))
    , m_onChange(std::move(onChange))
    , m_text(new CaptureLabel({}, TextStyle::Font::callout))
    , m_clear(new CaptureButton(CaptureButton::Style::link, QStringLiteral("×")))
{
    setObjectName(QStringLiteral("hotkeyRecorder"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_text->setObjectName(QStringLiteral("hotkeyText"));
    m_clear->setObjectName(QStringLiteral("clearHotkey"));
    m_clear->setAccessibleName(QStringLiteral("Clear shortcut"));
    // The clear button takes no focus, so clicking it does not pull the keyboard focus away from
    // the recorder.
    m_clear->setFocusPolicy(Qt::NoFocus);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    connect(m_clear, &QAbstractButton::clicked, this, &HotkeyRecorder::clear);
    // The component reports changes for every name through this one signal; only this recorder's
    // name redraws it.
    connect(&m_shortcuts, &KeyboardShortcuts::shortcutChanged, this, [this](const QString &changed) {
        if (changed == m_name)
            refresh();
    });
    refresh();
}

HotkeyRecorderState HotkeyRecorder::recorderState() const
{
    return HotkeyRecorderState::make(m_shortcuts.displayText(m_name), m_shortcuts.setupStatus(m_name), m_recording);
}

QString HotkeyRecorder::stateName() const
{
    return QString::fromLatin1(HotkeyRecorderState::phaseName(recorderState().phase));
}

QString HotkeyRecorder::text() const
{
    return m_text->text();
}

void HotkeyRecorder::startRecording()
{
    m_recording = true;
    // Holding the focus routes the next key presses to keyPressEvent, and losing it cancels
    // through focusOutEvent.
    setFocus(Qt::OtherFocusReason);
    refresh();
}

void HotkeyRecorder::cancelRecording()
{
    // Does nothing when idle, so focusOutEvent can call it on every focus loss.
    if (!m_recording)
        return;
    m_recording = false;
    refresh();
}

void HotkeyRecorder::clear()
{
    // The recording ends before the store, so the refresh inside store shows the empty phase and
    // not the type prompt.
    m_recording = false;
    store(std::nullopt);
}

void HotkeyRecorder::store(std::optional<QKeyCombination> combination)
{
    m_shortcuts.setShortcut(m_name, combination);
    refresh();
    if (m_onChange)
        m_onChange(combination);
}

void HotkeyRecorder::keyPressEvent(QKeyEvent *event)
{
    const auto key = Qt::Key(event->key());
    // The keypad flag is dropped so that keypad Enter compares equal to plain Enter.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!m_recording) {
        if (modifiers == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            startRecording();
            return;
        }
        // Backspace or Delete clears only when a combination is stored. Any other key, Escape
        // included, goes to the base class, which leaves it to the widgets above.
        if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)
            && m_shortcuts.shortcut(m_name)) {
            clear();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // While recording, a bare Escape only ends the recording and is not passed on.
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        cancelRecording();
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        clear();
        return;
    }
    // Anything else that cannot be a global shortcut (a lone modifier, a plain letter) keeps waiting.
    const auto combination = KeyboardShortcuts::recordable(QKeyCombination(modifiers, key));
    // Accepted even when the combination cannot be recorded, so a plain letter typed while
    // recording goes no further.
    event->accept();
    if (!combination)
        return;
    // Ending the recording first lets store's refresh show the new combination instead of the
    // prompt.
    m_recording = false;
    store(combination);
}

void HotkeyRecorder::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // A left click toggles between starting a recording and abandoning one; other buttons go
        // to the base class.
        m_recording ? cancelRecording() : startRecording();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void HotkeyRecorder::focusOutEvent(QFocusEvent *event)
{
    // Tabbing or clicking away abandons an unfinished recording and leaves the stored combination
    // as it was.
    QWidget::focusOutEvent(event);
    cancelRecording();
}

void HotkeyRecorder::refresh()
{
    const HotkeyRecorderState state = recorderState();
    m_text->setText(state.text);
    if (state.phase == HotkeyRecorderState::Phase::held)
        m_text->setTint(CapturePalette::Color::amber);
    else if (state.phase == HotkeyRecorderState::Phase::recording)
        m_text->setTint(CapturePalette::Color::accent); // listening for keys
    else
        m_text->setTint(CapturePalette::Color::none);
    m_text->setTone(state.isPlaceholder ? TextStyle::Tone::secondary : TextStyle::Tone::primary);
    m_clear->setVisible(state.showsClear);
    setAccessibleName(state.accessibleLabel);
    setToolTip(state.phase == HotkeyRecorderState::Phase::recording
            ? QString()
            : QStringLiteral("Click, then press the keys. Escape cancels, Backspace clears."));
}

} // namespace velmora
