#pragma once

#include "Platform/JSONCoding.h"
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
class WireCoding : public JSONCoding<nlohmann::ordered_json, WireCoding>
{
public:
    static json parse(const QByteArray &data);
    static QByteArray dump(const json &value);

    template<typename Read> static auto readArray(const json &value, const std::string &arrayPath, Read read)
    {
        return JSONCoding::readArray<QList>(value, arrayPath, read);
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

private:
    friend class JSONCoding<nlohmann::ordered_json, WireCoding>;
    [[noreturn]] static void throwKeyNotFound(const std::string &path, std::string_view key);
    [[noreturn]] static void throwNullValue(const std::string &path, std::string_view key);
    [[noreturn]] static void throwMismatch(const json &value, const std::string &path, const char *expected);
};

} // namespace velmora::API
