#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

/// Why a stored recording (or a part of one) could not be read: the kind of failure, the coding path of
/// the value that failed ("sources[0].start.wallClock"; empty for the top level) and a message.
/// what() combines the three.
class RecordingDecodingError : public std::runtime_error
{
public:
    enum class Kind {
        /// A required key is missing; the path ends with that key.
        keyNotFound,
        /// A required value is null.
        valueNotFound,
        /// A value of the wrong JSON type, or a state object without exactly one case key.
        typeMismatch,
        /// A value of the right type outside its form: an integer out of range or with a fraction, a UUID,
        /// URL or raw value that does not parse, a number that is not finite.
        dataCorrupted,
    };

    RecordingDecodingError(Kind kind, std::string codingPath, std::string message);

    Kind kind() const { return m_kind; }
    const std::string &codingPath() const { return m_codingPath; }
    const std::string &message() const { return m_message; }

    static const char *kindName(Kind kind);

private:
    Kind m_kind;
    std::string m_codingPath;
    std::string m_message;
};

} // namespace velmora
