/*
 * Builds a decoding error's message from its kind, key path and expected type, once, when the
 * error is constructed.
 */
#include "VelmoraCaptureCore/service/DecodingError.h"

namespace velmora::API {

namespace {

std::string describe(DecodingError::Kind kind, const std::string &path, const std::string &expected)
{
    // An empty path names the whole answer; for example, typeMismatch with path
    // "recordings[0].notes_count" and expected "an integer" reads "(recordings[0].notes_count is
    // not an integer)".
    const std::string where = path.empty() ? std::string("the answer") : path;
    std::string problem;
    switch (kind) {
    case DecodingError::Kind::notJSON:
        problem = "the answer is not JSON";
        break;
    case DecodingError::Kind::keyNotFound:
        problem = where + " is missing";
        break;
    case DecodingError::Kind::valueNotFound:
        problem = where + " is null";
        break;
    case DecodingError::Kind::typeMismatch:
        problem = where + " is not " + expected;
        break;
    }
    return "The service sent an answer that could not be read (" + problem + ").";
}

} // namespace

// Expected is used only in the message; it is not stored.
DecodingError::DecodingError(Kind kind, std::string codingPath, std::string expected)
    : std::runtime_error(describe(kind, codingPath, expected))
    , m_kind(kind)
    , m_codingPath(std::move(codingPath))
{
}

} // namespace velmora::API
