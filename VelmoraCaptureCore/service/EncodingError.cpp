/*
 * Builds the runtime_error message around the key path and keeps the path itself for codingPath().
 */
#include "VelmoraCaptureCore/service/EncodingError.h"

namespace velmora::API {

EncodingError::EncodingError(std::string codingPath)
    : std::runtime_error("The request to the service could not be written (" + codingPath + " has no valid value).")
    , m_codingPath(std::move(codingPath))
{
}

} // namespace velmora::API
