#pragma once

#include "VelmoraCaptureCore/model/Recording.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

/// What quitting would interrupt, as the confirmation before quitting says it.
class QuitWarning
{
public:
    QuitWarning() = delete;

    /// The text for the first of: a paused capture, a running one, a mix, stored visits awaiting upload;
    /// none when quitting interrupts nothing.
    static std::optional<QString> text(bool paused, bool recording, bool processing, const QList<Recording> &pending);
};

} // namespace velmora
