#include "VelmoraCaptureCore/recorder/SalvagedRecording.h"

#include "VelmoraCaptureCore/capture/RecordingCoding.h"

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
    SalvagedRecording salvaged;
    try {
        Recording recording = Recording::fromJSON(element);
        if (hasTrustedFiles(recording, folder)) {
            salvaged.recording = std::move(recording);
            return salvaged;
        }
    } catch (const std::exception &) {
    }
    try {
        salvaged.strandedFiles = readLooseRecording(element);
    } catch (const std::exception &) {
        salvaged.strandedFiles.clear();
    }
    return salvaged;
}

bool SalvagedRecording::hasTrustedFiles(const Recording &recording, const RecordingFolder &folder)
{
    for (const QUrl &url : recording.audioFiles()) {
        const QString name = folder.recordingFileName(url);
        if (name.isEmpty() || folder.entryType(name) == RecordingFolder::EntryType::other)
            return false;
    }
    return true;
}

} // namespace velmora
