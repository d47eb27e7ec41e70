#pragma once

#include <stdexcept>
#include <string>

namespace velmora::API {

/// A request body that cannot be written: a number that is not finite or a time that is not valid.
/// Names the key path of the value, never the value.
class EncodingError : public std::runtime_error
{
public:
    explicit EncodingError(std::string codingPath);

    const std::string &codingPath() const { return m_codingPath; }

private:
    std::string m_codingPath;
};

} // namespace velmora::API
