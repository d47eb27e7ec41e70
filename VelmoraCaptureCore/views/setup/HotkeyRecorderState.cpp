/*
 * Chooses what the recorder shows by precedence: an active recording wins over everything, then an
 * empty stored text, then the stored combination, which counts as held or set according to the
 * component's status.
 */
#include "VelmoraCaptureCore/views/setup/HotkeyRecorderState.h"

namespace velmora {

HotkeyRecorderState HotkeyRecorderState::make(const QString &displayText, SetupStatus status, bool recording)
{
    HotkeyRecorderState state;
    if (recording) {
        state.phase = Phase::recording;
        state.text = typeTitle;
        state.isPlaceholder = true;
        state.accessibleLabel = QStringLiteral("Keyboard shortcut, type the keys to record");
        return state;
    }
    if (displayText.isEmpty()) {
        state.phase = Phase::empty;
        state.text = recordTitle;
        state.isPlaceholder = true;
        state.accessibleLabel = QStringLiteral("Keyboard shortcut, none recorded");
        return state;
    }
    // Only waiting counts as held; any other status shows a stored combination as set. For
    // example, "Ctrl+Alt+V" with waiting gives the label "Keyboard shortcut, Ctrl+Alt+V, held by
    // another app".
    state.phase = status == SetupStatus::waiting ? Phase::held : Phase::set;
    state.text = displayText;
    state.isPlaceholder = false;
    state.showsClear = true;
    state.accessibleLabel = QStringLiteral("Keyboard shortcut, ") + displayText;
    if (state.phase == Phase::held)
        state.accessibleLabel += QStringLiteral(", held by another app");
    return state;
}

const char *HotkeyRecorderState::phaseName(Phase phase)
{
    switch (phase) {
    case Phase::empty:
        return "empty";
    case Phase::recording:
        return "recording";
    case Phase::set:
        return "set";
    case Phase::held:
        return "held";
    }
    return "";
}

} // namespace velmora
