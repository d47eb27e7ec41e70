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
///
/// The index names files by absolute path, so a folder that moved (a renamed home, a data home spelled
/// differently) leaves paths that no longer lie under it: such a file is looked for by its name inside the
/// folder as it is now.
struct SalvagedRecording
{
    /// The readable recording, its files named as they are found in the folder now.
    std::optional<Recording> recording;
    /// Empty when the recording was read. Otherwise the "url" of each of the element's "sources", then of
    /// its "mixed", as written; empty when those keys do not have the shape of a recording's.
    std::vector<QUrl> strandedFiles;
    /// Whether at least one file of the recording is on disk, as found by checked().
    bool hasFileOnDisk = false;
    /// An element that reads as a recording but is not readable as one here: a file that cannot be
    /// trusted, or, written under another location of the folder, not one of its files found in it now.
    /// It stays in the index as written, and is never listed, uploaded or deleted.
    std::optional<Recording> kept;

    /// decode, then checked. Never fails.
    static SalvagedRecording read(const nlohmann::json &element, const RecordingFolder &folder);
    /// The element as a recording, or the files it names; its files are not looked at yet. Never fails.
    static SalvagedRecording decode(const nlohmann::json &element);
    /// This decoded element as the folder stands now: a recording whose files are not all trusted, or
    /// that moved without its files, becomes a kept element that names them.
    SalvagedRecording checked(const RecordingFolder &folder) const;
    SalvagedRecording checked(const RecordingFolder &folder, const RecordingFolder::Entries &entries) const;

    /// Whether every audio file of recording is named as the recorder names its files, found by its name
    /// inside folder, with nothing but a regular file (or nothing) there. Files that do not pass are never
    /// trusted: not to be listed, uploaded or deleted.
    static bool hasTrustedFiles(const Recording &recording, const RecordingFolder &folder);

private:
    /// Names every file of recording as it is in folder now; false when one cannot be trusted. anyOnDisk:
    /// whether one is a regular file; moved: whether one was written under another path.
    static bool resolveFiles(Recording &recording, const RecordingFolder &folder,
        const RecordingFolder::Entries &entries, bool &anyOnDisk, bool &moved);
};

} // namespace velmora
