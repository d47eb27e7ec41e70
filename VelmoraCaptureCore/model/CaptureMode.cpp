/*
 * Converts capture modes to and from their raw strings.
 */
#include "VelmoraCaptureCore/model/CaptureMode.h"

namespace velmora {

QString toString(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::visit:
        return QStringLiteral("visit");
    case CaptureMode::dictation:
        return QStringLiteral("dictation");
    }
    return {};
}

std::optional<CaptureMode> captureModeFromString(QStringView text)
{
    // Exact, case-sensitive comparison with every mode, so "Visit" gives nullopt.
    for (CaptureMode mode : allCaptureModes)
        if (text == toString(mode))
            return mode;
    return std::nullopt;
}

} // namespace velmora
