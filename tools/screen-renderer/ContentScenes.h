#pragma once

#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

/// The states of the popover's content (recorder card, delivery line, call prompt, usage strip, sign-in
/// form, account screen) as popover scenes; prepare runs once the popover is shown, for what only
/// typing into it can bring about.
struct ContentScene
{
    const char *name;
    std::function<StandInPopoverModel::Values()> values;
    CaptureRoute route = CaptureRoute::root;
    std::function<void(StandInPopoverModel &, QWidget &)> prepare = {};
};

std::vector<ContentScene> contentScenes();

/// A component drawn on its own, for one that no popover screen holds yet.
struct ComponentPicture
{
    const char *name;
    /// Builds the component and whatever it needs, owned by the returned holder.
    std::function<std::unique_ptr<QObject>(QWidget *&component)> make;
};

std::vector<ComponentPicture> componentPictures();

} // namespace velmora
