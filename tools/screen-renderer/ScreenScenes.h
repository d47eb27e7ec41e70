#pragma once

#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace velmora {

/// One state of a secondary screen: the stand-in values behind it, and what the user did on it.
struct ScreenScene
{
    const char *name;
    CaptureRoute route;
    std::function<void(StandInScreensPopoverModel &)> set;
    /// Run once the route's screen is shown; may be empty.
    std::function<void(StandInScreensPopoverModel &, QWidget &screen)> act = {};
};

/// Every state of the recent, issues and settings screens.
std::vector<ScreenScene> screenScenes();

} // namespace velmora
