#pragma once

#include "Platform/CrashReport.h"

#include <QList>
#include <QString>

namespace velmora {

/// Writes a crash record when the process receives SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL, then lets
/// the signal kill the process as it would have. Everything the handler writes is prepared at install:
/// the record file is open, the fixed lines are formatted, backtrace() is primed, and the handler itself
/// only calls async-signal-safe functions (write, fsync, clock_gettime, sigaction, raise). Process-wide.
class FatalSignalHandler
{
public:
    struct Context
    {
        QString release;
        QString environment;
        QString sessionID;
    };

    /// Opens recordPath (0600) and installs the handlers; answers whether it did. A second install
    /// replaces the first.
    static bool install(const QString &recordPath, const Context &context);
    /// The install identifier the next record carries; safe against a signal arriving meanwhile.
    static void setUser(const QString &identifier);
    /// Restores the previous handlers and removes the record file when nothing was written to it.
    static void uninstall();
    static bool isInstalled();

    /// The modules loaded in the process now, file names only.
    static QList<CrashReport::Image> loadedImages();
};

} // namespace velmora
