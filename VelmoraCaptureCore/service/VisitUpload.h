#pragma once

#include "VelmoraCaptureCore/service/API.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

/// What one delivery of a finished visit or dictation carries to the service.
struct VisitUpload
{
    QUrl fileURL; ///< the mixed WAV file (a local file URL)
    double duration = 0; ///< seconds
    QDateTime recordedAt;
    /// The same on every attempt for one recording, so the service registers it once.
    QString idempotencyKey;
    int retryCount = 0;
    bool isDictation = false;
    /// The recording's capture-quality verdict in its wire form; none when the recording has none.
    std::optional<API::CaptureQuality> quality;
};

} // namespace velmora
