#pragma once

#include "VelmoraCaptureCore/model/Recording.h"

#include <QString>

#include <optional>

namespace velmora {

/// What the model shows about a finished visit that was not recorded properly.
class VisitFaultText
{
public:
    VisitFaultText() = delete;

    /// The recording's fault text, or none. A suspect recording is said to have been sent to Velmora only
    /// once delivered is true; before that it is said that it will be sent.
    static std::optional<QString> text(const Recording &recording, bool delivered);
};

} // namespace velmora
