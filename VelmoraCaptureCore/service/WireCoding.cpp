/*
 * Implements the strict JSON readers and writers over nlohmann ordered_json. parse turns a body
 * into a value or throws DecodingError notJSON. Each reader checks for the exact JSON type and
 * otherwise throws through mismatch, which tells a null (valueNotFound) apart from a wrong type
 * (typeMismatch) and names the path either way. The throw hooks are private and reachable by the
 * JSONCoding base, which is a friend. Writers refuse values JSON cannot hold by throwing
 * EncodingError.
 */
#include "VelmoraCaptureCore/service/WireCoding.h"

#include <cmath>
#include <limits>

namespace velmora::API {

WireCoding::json WireCoding::parse(const QByteArray &data)
{
    // With false as the last argument, nlohmann returns a discarded value instead of throwing its
    // own exception, so malformed bytes surface only as DecodingError; the null callback keeps
    // every element.
    json value = json::parse(data.cbegin(), data.cend(), nullptr, false);
    if (value.is_discarded())
        throw DecodingError(DecodingError::Kind::notJSON, {});
    return value;
}

QByteArray WireCoding::dump(const json &value)
{
    const std::string text = value.dump();
    // The length is passed explicitly, so the byte array holds exactly the dumped bytes.
    return QByteArray(text.data(), qsizetype(text.size()));
}

DecodingError WireCoding::mismatch(const json &value, const std::string &path, const char *expected)
{
    // A null where a value was expected counts as missing, not as the wrong type: {"name": null}
    // read as a string gives valueNotFound at that path.
    if (value.is_null())
        return DecodingError(DecodingError::Kind::valueNotFound, path);
    return DecodingError(DecodingError::Kind::typeMismatch, path, expected);
}

void WireCoding::throwKeyNotFound(const std::string &path, std::string_view)
{
    throw DecodingError(DecodingError::Kind::keyNotFound, path);
}

void WireCoding::throwNullValue(const std::string &path, std::string_view)
{
    throw DecodingError(DecodingError::Kind::valueNotFound, path);
}

void WireCoding::throwMismatch(const json &value, const std::string &path, const char *expected)
{
    throw mismatch(value, path, expected);
}

QString WireCoding::readString(const json &value, const std::string &path)
{
    if (!value.is_string())
        throw mismatch(value, path, "a string");
    return QString::fromStdString(value.get_ref<const std::string &>());
}

bool WireCoding::readBool(const json &value, const std::string &path)
{
    if (!value.is_boolean())
        throw mismatch(value, path, "true or false");
    return value.get<bool>();
}

double WireCoding::readNumber(const json &value, const std::string &path)
{
    if (!value.is_number())
        throw mismatch(value, path, "a number");
    return value.get<double>();
}

int64_t WireCoding::readInteger(const json &value, const std::string &path)
{
    // is_number_integer is also true for unsigned values, hence the second test; nlohmann's parser
    // stores non-negative integers as unsigned, so most counts take the next branch.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        // An unsigned value above int64_t's maximum cannot be returned and falls through to the
        // mismatch, e.g. 18446744073709551615.
        if (number <= uint64_t(std::numeric_limits<int64_t>::max()))
            return int64_t(number);
    } else if (value.is_number_float()) {
        // A number written with a fraction part of zero ("3.0") still names a whole count.
        const double number = value.get<double>();
        // isfinite rejects NaN and infinity, the trunc test rejects 2.5, and the range test keeps
        // the conversion to int64_t defined.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2233720368547758e18
            && number < 9.2233720368547758e18)
            return int64_t(number);
    }
    // Strings, booleans, nulls, objects and arrays end here, as do the unsigned and fractional
    // numbers rejected above.
    throw mismatch(value, path, "a whole number");
}

QStringList WireCoding::readStrings(const json &value, const std::string &path)
{
    // Every element must be a string; the first that is not throws through readString.
    return readArray(value, path, &WireCoding::readString);
}

WireCoding::json WireCoding::writeString(const QString &text)
{
    return text.toStdString();
}

WireCoding::json WireCoding::writeStrings(const QStringList &texts)
{
    // Starting from json::array() makes an empty list write [] rather than null.
    json array = json::array();
    for (const QString &text : texts)
        array.push_back(writeString(text));
    return array;
}

WireCoding::json WireCoding::writeNumber(double value, const std::string &path)
{
    // JSON has no form for NaN or infinity (nlohmann would dump them as null), so they are refused
    // with their path.
    if (!std::isfinite(value))
        throw EncodingError(path);
    return value;
}

WireCoding::json WireCoding::writeTime(const QDateTime &time, const std::string &path)
{
    // An invalid QDateTime has no instant to write, so it is refused rather than written as an
    // empty string.
    if (!time.isValid())
        throw EncodingError(path);
    // Qt::ISODate drops the milliseconds, and writes "Z" only for a time whose spec is Qt::UTC.
    return writeString(time.toUTC().toString(Qt::ISODate));
}

} // namespace velmora::API
