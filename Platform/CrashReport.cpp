/*
 * Gives the text forms of the event level and session status enumerations that are written into
 * envelopes.
 */
#include "Platform/CrashReport.h"

namespace velmora {

QString CrashReport::rawValue(Level level)
{
    switch (level) {
    case Level::debug:
        return QStringLiteral("debug");
    case Level::info:
        return QStringLiteral("info");
    case Level::warning:
        return QStringLiteral("warning");
    case Level::error:
        return QStringLiteral("error");
    case Level::fatal:
        return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; that level is sent
    // as error.
    return QStringLiteral("error");
}

QString CrashReport::Session::rawValue(Status status)
{
    switch (status) {
    case Status::ok:
        return QStringLiteral("ok");
    case Status::exited:
        return QStringLiteral("exited");
    case Status::crashed:
        return QStringLiteral("crashed");
    case Status::abnormal:
        return QStringLiteral("abnormal");
    }
    return QStringLiteral("abnormal");
}

} // namespace velmora
