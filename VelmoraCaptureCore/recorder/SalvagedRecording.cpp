#include "VelmoraCaptureCore/recorder/SalvagedRecording.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

using json = nlohmann::json;

// The "url" of a file object; every other key is ignored. Throws when there is no usable URL.
QUrl readLooseFile(const json &value, const std::string &path)
{
    RecordingCoding::requireObject(value, path);
    return RecordingCoding::required(value, "url", path, &RecordingCoding::readURL);
}

// The files an element names, read with nothing else of the recording required.
std::vector<QUrl> readLooseRecording(const json &element)
{
    RecordingCoding::requireObject(element, {});
    std::vector<QUrl> files;
    if (const auto sources
        = RecordingCoding::optional(element, "sources", {}, [](const json &value, const std::string &path) {
              return RecordingCoding::readArray(value, path, &readLooseFile);
          }))
        files = *sources;
    if (const auto mixed = RecordingCoding::optional(element, "mixed", {}, &readLooseFile))
        files.push_back(*mixed);
    return files;
}

} // namespace

SalvagedRecording SalvagedRecording::read(const json &element, const RecordingFolder &folder)
{
    return decode(element).checked(folder);
}

SalvagedRecording SalvagedRecording::decode(const json &element)
{
    SalvagedRecording salvaged;
    try {
        salvaged.recording = Recording::fromJSON(element);
        return salvaged;
    } catch (const std::exception &) {
    }
    try {
        salvaged.strandedFiles = readLooseRecording(element);
    } catch (const std::exception &) {
        salvaged.strandedFiles.clear();
    }
    return salvaged;
}

SalvagedRecording SalvagedRecording::checked(const RecordingFolder &folder) const
{
    return checked(folder, RecordingFolder::Entries(folder));
}

SalvagedRecording SalvagedRecording::checked(
    const RecordingFolder &folder, const RecordingFolder::Entries &entries) const
{
    if (!recording)
        return { std::nullopt, strandedFiles, false, std::nullopt };
    Recording resolved = *recording;
    bool anyOnDisk = false;
    bool moved = false;
    // A moved recording none of whose files came along is not taken for one whose files were all
    // delivered or deleted: it keeps the paths it was written with.
    if (resolveFiles(resolved, folder, entries, anyOnDisk, moved) && (anyOnDisk || !moved))
        return { std::move(resolved), {}, anyOnDisk, std::nullopt };
    // What a lenient read of the element gives: the sources' files, then the mix's.
    return { std::nullopt, recording->audioFiles(), false, recording };
}

bool SalvagedRecording::hasTrustedFiles(const Recording &recording, const RecordingFolder &folder)
{
    Recording resolved = recording;
    bool anyOnDisk = false;
    bool moved = false;
    return resolveFiles(resolved, folder, RecordingFolder::Entries(folder), anyOnDisk, moved);
}

bool SalvagedRecording::resolveFiles(Recording &recording, const RecordingFolder &folder,
    const RecordingFolder::Entries &entries, bool &anyOnDisk, bool &moved)
{
    anyOnDisk = false;
    moved = false;
    const auto resolve = [&](QUrl &url) {
        const QString name = folder.recordingFileNameOf(url);
        if (name.isEmpty())
            return false;
        switch (entries.entryType(name)) {
        case RecordingFolder::EntryType::missing:
            break;
        case RecordingFolder::EntryType::regularFile:
            anyOnDisk = true;
            break;
        case RecordingFolder::EntryType::other:
            return false;
        }
        if (folder.recordingFileName(url).isEmpty()) {
            moved = true;
            url = QUrl::fromLocalFile(folder.filePath(name));
        }
        return true;
    };
    for (SourceTrack &track : recording.sources)
        if (!resolve(track.url))
            return false;
    return !recording.mixed || resolve(recording.mixed->url);
}

} // namespace velmora
