#pragma once

#include <stdexcept>
#include <string>

namespace velmora::API {

/// An answer of the service that breaks the wire rules. Names the kind of fault and the key path
/// ("recordings[0].notes_count"), never a value from the answer, so it may be shown and logged.
class DecodingError : public std::runtime_error
{
public:
    enum class Kind {
        notJSON,
        /// A required key is missing.
        keyNotFound,
        /// A required value is null.
        valueNotFound,
        /// A value of the wrong JSON type, or an integer with a fraction or out of range.
        typeMismatch,
    };

    DecodingError(Kind kind, std::string codingPath, std::string expected = {});

    Kind kind() const { return m_kind; }
    const std::string &codingPath() const { return m_codingPath; }

private:
    Kind m_kind;
    std::string m_codingPath;
};

} // namespace velmora::API
