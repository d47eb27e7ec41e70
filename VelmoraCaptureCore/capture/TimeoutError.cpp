/*
 * Holds the time limit that timed work exceeded and builds its text once, so what() stays valid.
 */
#include "VelmoraCaptureCore/capture/TimeoutError.h"

namespace velmora {

TimeoutError::TimeoutError(double seconds)
    : m_seconds(seconds)
    , m_what(message().toStdString())
{
}

QString TimeoutError::message() const
{
    // "%.0f" prints whole seconds: 299.7 gives "Timed out after 300 seconds".
    return QStringLiteral("Timed out after %1 seconds").arg(QString::asprintf("%.0f", m_seconds));
}

} // namespace velmora
