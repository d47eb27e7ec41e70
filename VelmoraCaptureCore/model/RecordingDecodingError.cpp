/*
 * Builds the text of a RecordingDecodingError and names its kinds. what() reads like "typeMismatch
 * at the top level: Invalid number of keys found, expected one."
 */
#include "VelmoraCaptureCore/model/RecordingDecodingError.h"

namespace velmora {

namespace {

std::string describe(RecordingDecodingError::Kind kind, const std::string &path, const std::string &message)
{
    return std::string(RecordingDecodingError::kindName(kind)) + " at " + (path.empty() ? "the top level" : path) + ": "
        + message;
}

} // namespace

// The runtime_error base is initialised first, so describe reads codingPath and message before the
// members below move them.
RecordingDecodingError::RecordingDecodingError(Kind kind, std::string codingPath, std::string message)
    : std::runtime_error(describe(kind, codingPath, message))
    , m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_message(std::move(message))
{
}

const char *RecordingDecodingError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::keyNotFound:
        return "keyNotFound";
    case Kind::valueNotFound:
        return "valueNotFound";
    case Kind::typeMismatch:
        return "typeMismatch";
    case Kind::dataCorrupted:
        return "dataCorrupted";
    }
    return "unknown";
}

} // namespace velmora
