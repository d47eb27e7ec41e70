#pragma once

#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"

#include <QString>

namespace velmora {

/// What the shortcut recorder shows: the stored combination in the desktop's usual form, an invitation
/// to record one, or the keys being waited for; and whether another application holds the combination.
struct HotkeyRecorderState
{
    enum class Phase { empty, recording, set, held };

    Phase phase = Phase::empty;
    QString text;
    /// The combination's text is drawn as a placeholder (dimmed).
    bool isPlaceholder = true;
    bool showsClear = false;
    QString accessibleLabel;

    /// displayText: the stored combination as the user reads it, empty when none; status: the
    /// shortcut component's answer for it.
    static HotkeyRecorderState make(const QString &displayText, SetupStatus status, bool recording);
    static const char *phaseName(Phase phase);

    static inline const QString recordTitle = QStringLiteral("Record Shortcut");
    static inline const QString typeTitle = QStringLiteral("Type Shortcut");
};

} // namespace velmora
