#pragma once

#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"

namespace velmora {

/// Which screen the popover shows and where Back leads; one level of history.
struct PopoverNavigation
{
    CaptureRoute route = CaptureRoute::root;
    CaptureRoute back = CaptureRoute::root;

    PopoverNavigation opening(CaptureRoute target) const { return { target, route }; }
    PopoverNavigation goingBack() const { return { back, CaptureRoute::root }; }

    friend bool operator==(const PopoverNavigation &, const PopoverNavigation &) = default;
};

} // namespace velmora
