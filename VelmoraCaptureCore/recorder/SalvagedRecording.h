#pragma once

#include "VelmoraCaptureCore/model/Recording.h"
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
    /// Whether at least one file of the recording is on disk, as found by checked().
    bool hasFileOnDisk = false;

    /// decode, then checked. Never fails.
    static SalvagedRecording read(const nlohmann::json &element, const RecordingFolder &folder);
    /// The element as a recording, or the files it names; its files are not looked at yet. Never fails.
    static SalvagedRecording decode(const nlohmann::json &element);
    /// This element as the folder stands now: a decoded recording whose files are not all trusted becomes
    /// an unreadable element that names them.
    SalvagedRecording checked(const RecordingFolder &folder) const;
    SalvagedRecording checked(const RecordingFolder &folder, const RecordingFolder::Entries &entries) const;

    /// Whether every audio file of recording is named as the recorder names its files, directly inside
    /// folder, with nothing but a regular file (or nothing) there. Files that do not pass are never
    /// trusted: not to be listed, uploaded or deleted.
    static bool hasTrustedFiles(const Recording &recording, const RecordingFolder &folder);

private:
    /// hasTrustedFiles, and whether one of the files is a regular file on disk.
    static bool checkFiles(const Recording &recording, const RecordingFolder &folder,
        const RecordingFolder::Entries &entries, bool &anyOnDisk);
};

} // namespace velmora
