/*
 * Maps each SourceKind to its raw string and back; parsing compares text with toString of every
 * kind, so both directions share one table.
 */
#include "VelmoraCaptureCore/model/SourceKind.h"

namespace velmora {

QString toString(SourceKind kind)
{
    switch (kind) {
    case SourceKind::systemAudio:
        return QStringLiteral("systemAudio");
    case SourceKind::microphone:
        return QStringLiteral("microphone");
    }
    return {};
}

std::optional<SourceKind> sourceKindFromString(QStringView text)
{
    for (SourceKind kind : allSourceKinds)
        if (text == toString(kind))
            return kind;
    return std::nullopt;
}

} // namespace velmora
