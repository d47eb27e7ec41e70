#include "Platform/CodingPath.h"

namespace velmora {

std::string CodingPath::key(std::string_view parent, std::string_view key)
{
    if (parent.empty())
        return std::string(key);
    std::string result(parent);
    result += '.';
    result += key;
    return result;
}

std::string CodingPath::index(std::string_view parent, std::size_t index)
{
    return std::string(parent) + '[' + std::to_string(index) + ']';
}

} // namespace velmora
