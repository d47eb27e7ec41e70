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
        return { std::nullopt, strandedFiles, false };
    bool anyOnDisk = false;
    if (checkFiles(*recording, folder, entries, anyOnDisk))
        return { recording, {}, anyOnDisk };
    // What a lenient read of the element gives: the sources' files, then the mix's.
    return { std::nullopt, recording->audioFiles(), false };
}

bool SalvagedRecording::hasTrustedFiles(const Recording &recording, const RecordingFolder &folder)
{
    bool anyOnDisk = false;
    return checkFiles(recording, folder, RecordingFolder::Entries(folder), anyOnDisk);
}

bool SalvagedRecording::checkFiles(
    const Recording &recording, const RecordingFolder &folder, const RecordingFolder::Entries &entries, bool &anyOnDisk)
{
    anyOnDisk = false;
    for (const QUrl &url : recording.audioFiles()) {
        const QString name = folder.recordingFileName(url);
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
    }
    return true;
}

} // namespace velmora
