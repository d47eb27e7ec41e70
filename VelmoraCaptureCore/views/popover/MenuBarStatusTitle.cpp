/*
 * Gives the tray icon's words for each icon state.
 */
#include "VelmoraCaptureCore/views/popover/MenuBarStatusTitle.h"

namespace velmora {

QString menuBarStatusTitle(bool paused, MenuBarIcon icon)
{
    switch (icon) {
    case MenuBarIcon::idle:
        return QStringLiteral("Velmora Capture \u2014 not recording");
    case MenuBarIcon::recording:
        // The paused flag changes the words only for the recording state; the idle and attention
        // states ignore it.
        return paused ? QStringLiteral("Velmora Capture \u2014 paused")
                      : QStringLiteral("Velmora Capture \u2014 recording");
    case MenuBarIcon::attention:
        return QStringLiteral("Velmora Capture \u2014 needs attention");
    }
    return {};
}

} // namespace velmora
