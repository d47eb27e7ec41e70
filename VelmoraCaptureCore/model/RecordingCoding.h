#pragma once

#include "VelmoraCaptureCore/model/Date.h"
#include "VelmoraCaptureCore/model/RecordingDecodingError.h"
#include "VelmoraCaptureCore/model/RecordingEncodingError.h"
#include "VelmoraCaptureCore/model/SourceKind.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The value forms shared by every part of a recording's JSON form. Readers take the value and its
/// coding path and throw RecordingDecodingError naming that path; they accept nothing but the exact
/// form (no defaults, no coercion). Writers throw RecordingEncodingError for a number JSON cannot hold.
class RecordingCoding
{
public:
    using json = nlohmann::json;

    static std::string path(std::string_view parent, std::string_view key);
    static std::string path(std::string_view parent, std::size_t index);

    /// Throws typeMismatch (valueNotFound for null) unless value is an object.
    static void requireObject(const json &value, const std::string &path);
    /// The value under key of object: keyNotFound when missing, valueNotFound when null.
    static const json &requiredValue(const json &object, std::string_view key, const std::string &objectPath);
    /// The value under key of object, or nullptr when the key is missing or null.
    static const json *optionalValue(const json &object, std::string_view key);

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

    static double readNumber(const json &value, const std::string &path);
    static int64_t readInt64(const json &value, const std::string &path);
    static uint64_t readUInt64(const json &value, const std::string &path);
    static uint32_t readUInt32(const json &value, const std::string &path);
    static QString readString(const json &value, const std::string &path);
    static Date readDate(const json &value, const std::string &path);
    static QUuid readUUID(const json &value, const std::string &path);
    static QUrl readURL(const json &value, const std::string &path);
    static SourceKind readSourceKind(const json &value, const std::string &path);
    static std::vector<SourceKind> readSourceKinds(const json &value, const std::string &path);

    template<typename Read> static auto readArray(const json &value, const std::string &arrayPath, Read read)
    {
        requireType(value, json::value_t::array, "an array", arrayPath);
        std::vector<decltype(read(value, arrayPath))> result;
        result.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            result.push_back(read(value[i], path(arrayPath, i)));
        return result;
    }

    /// An object keyed by source kinds' raw values; any other member name fails.
    template<typename Read> static auto readSourceKindMap(const json &value, const std::string &mapPath, Read read)
    {
        requireObject(value, mapPath);
        std::map<SourceKind, decltype(read(value, mapPath))> result;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string memberPath = path(mapPath, it.key());
            const auto kind = sourceKindFromString(QString::fromStdString(it.key()));
            if (!kind)
                throw RecordingDecodingError(RecordingDecodingError::Kind::dataCorrupted, memberPath,
                    "\"" + it.key() + "\" is not a source kind.");
            result.emplace(*kind, read(it.value(), memberPath));
        }
        return result;
    }

    static json writeNumber(double value, const std::string &path);
    static json writeDate(Date date, const std::string &path);
    static json writeString(const QString &text);
    static json writeUUID(const QUuid &uuid);
    static json writeURL(const QUrl &url);
    static json writeSourceKinds(const std::vector<SourceKind> &kinds);

    template<typename T, typename Write>
    static json writeSourceKindMap(const std::map<SourceKind, T> &map, const std::string &mapPath, Write write)
    {
        json object = json::object();
        for (const auto &[kind, value] : map) {
            const std::string key = toString(kind).toStdString();
            object[key] = write(value, path(mapPath, key));
        }
        return object;
    }

    static std::string describe(const json &value);

private:
    static void requireType(const json &value, json::value_t type, const char *expected, const std::string &path);
};

} // namespace velmora
