#pragma once

#include "VelmoraCaptureCore/diagnostics/SystemSettingsPane.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

/// Opens the desktop's own settings program on a pane: the first installed program that fits the
/// running desktop ($XDG_CURRENT_DESKTOP), started directly with an argument vector, never through a
/// shell. Desktop-neutral programs come after the desktop's own; an unknown desktop tries them all.
class SystemSettingsLinks
{
public:
    struct Program
    {
        QString name;
        QStringList arguments;
        bool operator==(const Program &) const = default;
    };

    SystemSettingsLinks() = delete;

    /// The programs to try for pane on desktop (an $XDG_CURRENT_DESKTOP value), in order.
    static QList<Program> candidates(SystemSettingsPane pane, const QString &desktop);
    /// True when a program for pane is installed, so that a link to it can do something. Looked up once
    /// per pane, $PATH and desktop and then remembered: a program installed while the application runs
    /// counts from the next start. Thread-safe.
    static bool canOpen(SystemSettingsPane pane);
    /// True when a program was started; false when none is installed or none would start.
    static bool open(SystemSettingsPane pane);
};

} // namespace velmora
