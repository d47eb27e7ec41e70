#pragma once

#include "VelmoraCaptureCore/capture/Recording.h"
#include "VelmoraCaptureCore/recorder/RecordingFolder.h"

#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace velmora {

/// One element of the recordings index, read leniently: the recording when the element reads as one
/// whose every file is a recording file of the folder, otherwise the file URLs that can still be made out
/// of it, so that its audio is not forgotten.
struct SalvagedRecording
{
    std::optional<Recording> recording;
    /// Empty when the recording was read. Otherwise the "url" of each of the element's "sources", then of
    /// its "mixed"; empty when those keys do not have the shape of a recording's.
    std::vector<QUrl> strandedFiles;

    /// Never fails.
    static SalvagedRecording read(const nlohmann::json &element, const RecordingFolder &folder);

    /// Whether every audio file of recording is named as the recorder names its files, directly inside
    /// folder, with nothing but a regular file (or nothing) there. Files that do not pass are never
    /// trusted: not to be listed, uploaded or deleted.
    static bool hasTrustedFiles(const Recording &recording, const RecordingFolder &folder);
};

} // namespace velmora
