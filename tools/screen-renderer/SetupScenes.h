#pragma once

#include "tools/screen-renderer/StandInSetupWindowModel.h"

#include <QPixmap>

#include <functional>
#include <vector>

namespace velmora {

class FirstRunModel;
class FirstRunView;

/// One state of the setup window's content: values set before it is built, and what only pressing its
/// buttons or typing into it can bring about once it is shown.
struct SetupPicture
{
    const char *name;
    std::function<void(StandInSetupWindowModel &)> values;
    std::function<void(StandInSetupWindowModel &, FirstRunModel &, FirstRunView &)> prepare = {};
};

std::vector<SetupPicture> setupPictures();
/// The content in that state, as the window shows it.
QPixmap drawSetupPicture(const SetupPicture &picture);

} // namespace velmora
