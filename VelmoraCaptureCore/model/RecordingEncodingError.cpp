/*
 * Builds the error for a non-finite number, naming its coding path, or the top level when the path
 * is empty.
 */
#include "VelmoraCaptureCore/model/RecordingEncodingError.h"

namespace velmora {

RecordingEncodingError::RecordingEncodingError(std::string codingPath)
    : std::runtime_error("invalidValue at " + (codingPath.empty() ? std::string("the top level") : codingPath)
        + ": a number that is not finite cannot be written")
    , m_codingPath(std::move(codingPath))
{
}

} // namespace velmora
