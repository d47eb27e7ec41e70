// The recordings index decoder on outside bytes: whatever recordings.json holds, reading it either fails as
// "not a list" or gives every element, readable or salvaged, and what reads as recordings writes and reads
// back the same.

#include "VelmoraCaptureCore/model/RecordingEncodingError.h"
#include "VelmoraCaptureCore/recorder/RecordingIndexFile.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    const bool isList = !document.is_discarded() && document.is_array();

    std::vector<SalvagedRecording> elements;
    try {
        elements = RecordingIndexFile::decode(text);
    } catch (const std::exception &) {
        // Only a text that is not a list may fail whole; a bad element must never spoil the rest.
        if (isList)
            std::abort();
        return 0;
    }
    if (!isList || elements.size() != document.size())
        std::abort();

    std::vector<Recording> readable;
    for (const SalvagedRecording &element : elements)
        if (element.recording)
            readable.push_back(*element.recording);
    std::string written;
    try {
        written = RecordingIndexFile::encode(readable);
    } catch (const RecordingEncodingError &) {
        return 0;
    }
    const std::vector<SalvagedRecording> again = RecordingIndexFile::decode(QByteArray::fromStdString(written));
    if (again.size() != readable.size())
        std::abort();
    for (size_t i = 0; i < readable.size(); ++i)
        if (!again[i].recording || !(*again[i].recording == readable[i]))
            std::abort();
    return 0;
}
