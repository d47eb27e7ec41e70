/*
 * Declares the value forms shared by every part of a recording's JSON as static readers and
 * writers on a class derived from JSONCoding, with itself as the template argument. requireObject,
 * path, required, optional and readArray, used here and by the models, are not declared in this
 * class and so come from that base. The base is a friend, which lets it reach the private throw
 * helpers.
 */
#pragma once

#include "Platform/JSONCoding.h"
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
class RecordingCoding : public JSONCoding<nlohmann::json, RecordingCoding>
{
public:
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

    /// An object keyed by source kinds' raw values; any other member name fails.
    template<typename Read> static auto readSourceKindMap(const json &value, const std::string &mapPath, Read read)
    {
        requireObject(value, mapPath);
        // The map's value type is deduced in an unevaluated decltype; nothing is read there.
        std::map<SourceKind, decltype(read(value, mapPath))> result;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string memberPath = path(mapPath, it.key());
            // The first member name that names no source kind throws dataCorrupted at that
            // member's path.
            const auto kind = sourceKindFromString(QString::fromStdString(it.key()));
            if (!kind)
                throw RecordingDecodingError(RecordingDecodingError::Kind::dataCorrupted, memberPath,
                    "\"" + it.key() + "\" is not a source kind.");
            // std::map orders the result by SourceKind, not by the members' order in the JSON.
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
        // Keys come out in SourceKind order, and each value's writer gets its member path for
        // errors.
        for (const auto &[kind, value] : map) {
            const std::string key = toString(kind).toStdString();
            object[key] = write(value, path(mapPath, key));
        }
        return object;
    }

    static std::string describe(const json &value);

private:
    // Gives the base access to the private throw helpers below.
    friend class JSONCoding<nlohmann::json, RecordingCoding>;
    [[noreturn]] static void throwKeyNotFound(const std::string &path, std::string_view key);
    [[noreturn]] static void throwNullValue(const std::string &path, std::string_view key);
    [[noreturn]] static void throwMismatch(const json &value, const std::string &path, const char *expected);

    // value_t is compared exactly, and the number types differ from one another, which is why
    // readNumber tests is_number first.
    static void requireType(const json &value, json::value_t type, const char *expected, const std::string &path);
};

} // namespace velmora
