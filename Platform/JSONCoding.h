#pragma once

#include "Platform/CodingPath.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The reading scaffold shared by every strict JSON form: coding paths, required and optional keys and
/// arrays. Json is an nlohmann JSON type; Form is the coding class deriving from this one, which throws
/// its own error type through three [[noreturn]] static functions (public, or with this class a friend):
///   throwKeyNotFound(path, key)            a required key is missing
///   throwNullValue(path, key)              a required key is null
///   throwMismatch(value, path, expected)   a value of the wrong JSON type (expected: "an object", …)
template<typename Json, typename Form> class JSONCoding
{
public:
    using json = Json;

    static std::string path(std::string_view parent, std::string_view key) { return CodingPath::key(parent, key); }
    static std::string path(std::string_view parent, std::size_t index) { return CodingPath::index(parent, index); }

    static void requireObject(const json &value, const std::string &path)
    {
        if (!value.is_object())
            Form::throwMismatch(value, path, "an object");
    }

    /// The value under key of object: the form's errors when missing or null.
    static const json &requiredValue(const json &object, std::string_view key, const std::string &objectPath)
    {
        const auto it = object.find(std::string(key));
        if (it == object.end())
            Form::throwKeyNotFound(path(objectPath, key), key);
        if (it->is_null())
            Form::throwNullValue(path(objectPath, key), key);
        return *it;
    }

    /// The value under key of object, or nullptr when the key is missing or null.
    static const json *optionalValue(const json &object, std::string_view key)
    {
        const auto it = object.find(std::string(key));
        if (it == object.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    /// Reads a required key with read(value, path).
    template<typename Read>
    static auto required(const json &object, std::string_view key, const std::string &objectPath, Read read)
    {
        return read(requiredValue(object, key, objectPath), path(objectPath, key));
    }

    /// Reads an optional key with read(value, path); a missing key or null gives an absent value.
    template<typename Read>
    static auto optional(const json &object, std::string_view key, const std::string &objectPath, Read read)
        -> std::optional<decltype(read(object, objectPath))>
    {
        if (const json *value = optionalValue(object, key))
            return read(*value, path(objectPath, key));
        return std::nullopt;
    }

    /// Reads every element of an array with read(element, path) into a Container (std::vector, QList).
    template<template<typename...> class Container = std::vector, typename Read>
    static auto readArray(const json &value, const std::string &arrayPath, Read read)
    {
        if (!value.is_array())
            Form::throwMismatch(value, arrayPath, "an array");
        Container<decltype(read(value, arrayPath))> result;
        result.reserve(static_cast<decltype(result.size())>(value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            result.push_back(read(value[i], path(arrayPath, i)));
        return result;
    }
};

} // namespace velmora
