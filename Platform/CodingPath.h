#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

/// The coding path of a JSON value, as decoding errors name it: "sources[0].start.wallClock";
/// empty for the top level.
class CodingPath
{
public:
    static std::string key(std::string_view parent, std::string_view key);
    static std::string index(std::string_view parent, std::size_t index);
};

} // namespace velmora
