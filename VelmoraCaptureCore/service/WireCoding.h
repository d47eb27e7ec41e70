#pragma once

#include "VelmoraCaptureCore/service/DecodingError.h"
#include "VelmoraCaptureCore/service/EncodingError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::API {

/// The strict readers and writers behind every wire body. Readers take a value and its key path and
/// accept only the exact JSON type (a boolean is never a number, an integer has no fraction); they throw
/// DecodingError naming the path. Writers throw EncodingError for a value JSON cannot carry.
/// Objects keep their members in document order, so a dictionary reads back in the service's order.
class WireCoding
{
public:
    using json = nlohmann::ordered_json;

    static json parse(const QByteArray &data);
    static QByteArray dump(const json &value);

    static std::string path(std::string_view parent, std::string_view key);
    static std::string path(std::string_view parent, std::size_t index);

    static void requireObject(const json &value, const std::string &path);
    /// The value under key, or nullptr when the key is missing or null.
    static const json *optionalValue(const json &object, std::string_view key);
    static const json &requiredValue(const json &object, std::string_view key, const std::string &objectPath);

    template<typename Read>
    static auto required(const json &object, std::string_view key, const std::string &objectPath, Read read)
    {
        return read(requiredValue(object, key, objectPath), path(objectPath, key));
    }
    template<typename Read>
    static auto optional(const json &object, std::string_view key, const std::string &objectPath, Read read)
        -> std::optional<decltype(read(object, objectPath))>
    {
        if (const json *value = optionalValue(object, key))
            return read(*value, path(objectPath, key));
        return std::nullopt;
    }
    template<typename Read> static auto readArray(const json &value, const std::string &arrayPath, Read read)
    {
        if (!value.is_array())
            throw mismatch(value, arrayPath, "an array");
        QList<decltype(read(value, arrayPath))> result;
        result.reserve(qsizetype(value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            result.append(read(value[i], path(arrayPath, i)));
        return result;
    }

    static QString readString(const json &value, const std::string &path);
    static bool readBool(const json &value, const std::string &path);
    static double readNumber(const json &value, const std::string &path);
    static int64_t readInteger(const json &value, const std::string &path);
    static QStringList readStrings(const json &value, const std::string &path);

    static json writeString(const QString &text);
    static json writeStrings(const QStringList &texts);
    static json writeNumber(double value, const std::string &path);
    /// Internet date-time in UTC with whole seconds and "Z", whatever the local time zone.
    static json writeTime(const QDateTime &time, const std::string &path);

    static DecodingError mismatch(const json &value, const std::string &path, const char *expected);
};

} // namespace velmora::API
