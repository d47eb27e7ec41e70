#pragma once

#include "VelmoraCaptureCore/views/popover/MenuBarIcon.h"

#include <QString>

namespace velmora {

/// What the tray icon shows, in words: its tooltip and accessible name.
QString menuBarStatusTitle(bool paused, MenuBarIcon icon);

} // namespace velmora
