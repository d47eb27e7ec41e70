#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

/// A recording that cannot be written: a number in it is not finite (JSON has no form for it). Names
/// the coding path of that number.
class RecordingEncodingError : public std::runtime_error
{
public:
    explicit RecordingEncodingError(std::string codingPath);

    const std::string &codingPath() const { return m_codingPath; }

private:
    std::string m_codingPath;
};

} // namespace velmora
