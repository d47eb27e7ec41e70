/*
 * Maps each setup status to its case name.
 */
#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"

namespace velmora {

QString caseName(SetupStatus status)
{
    switch (status) {
    case SetupStatus::pending:
        return QStringLiteral("pending");
    case SetupStatus::satisfied:
        return QStringLiteral("satisfied");
    case SetupStatus::waiting:
        return QStringLiteral("waiting");
    case SetupStatus::denied:
        return QStringLiteral("denied");
    }
    // Reached only by a value outside the enumerators, which reads as pending.
    return QStringLiteral("pending");
}

} // namespace velmora
