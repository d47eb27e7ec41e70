#include "VelmoraCaptureCore/service/WireCoding.h"

#include <cmath>
#include <limits>

namespace velmora::API {

WireCoding::json WireCoding::parse(const QByteArray &data)
{
    json value = json::parse(data.cbegin(), data.cend(), nullptr, false);
    if (value.is_discarded())
        throw DecodingError(DecodingError::Kind::notJSON, {});
    return value;
}

QByteArray WireCoding::dump(const json &value)
{
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string WireCoding::path(std::string_view parent, std::string_view key)
{
    if (parent.empty())
        return std::string(key);
    std::string result(parent);
    result += '.';
    result += key;
    return result;
}

std::string WireCoding::path(std::string_view parent, std::size_t index)
{
    return std::string(parent) + '[' + std::to_string(index) + ']';
}

DecodingError WireCoding::mismatch(const json &value, const std::string &path, const char *expected)
{
    if (value.is_null())
        return DecodingError(DecodingError::Kind::valueNotFound, path);
    return DecodingError(DecodingError::Kind::typeMismatch, path, expected);
}

void WireCoding::requireObject(const json &value, const std::string &path)
{
    if (!value.is_object())
        throw mismatch(value, path, "an object");
}

const WireCoding::json *WireCoding::optionalValue(const json &object, std::string_view key)
{
    const auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const WireCoding::json &WireCoding::requiredValue(
    const json &object, std::string_view key, const std::string &objectPath)
{
    const auto it = object.find(std::string(key));
    if (it == object.end())
        throw DecodingError(DecodingError::Kind::keyNotFound, path(objectPath, key));
    if (it->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, path(objectPath, key));
    return *it;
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
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number <= uint64_t(std::numeric_limits<int64_t>::max()))
            return int64_t(number);
    } else if (value.is_number_float()) {
        // A number written with a fraction part of zero ("3.0") still names a whole count.
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2233720368547758e18
            && number < 9.2233720368547758e18)
            return int64_t(number);
    }
    throw mismatch(value, path, "a whole number");
}

QStringList WireCoding::readStrings(const json &value, const std::string &path)
{
    return readArray(value, path, &WireCoding::readString);
}

WireCoding::json WireCoding::writeString(const QString &text)
{
    return text.toStdString();
}

WireCoding::json WireCoding::writeStrings(const QStringList &texts)
{
    json array = json::array();
    for (const QString &text : texts)
        array.push_back(writeString(text));
    return array;
}

WireCoding::json WireCoding::writeNumber(double value, const std::string &path)
{
    if (!std::isfinite(value))
        throw EncodingError(path);
    return value;
}

WireCoding::json WireCoding::writeTime(const QDateTime &time, const std::string &path)
{
    if (!time.isValid())
        throw EncodingError(path);
    // Qt::ISODate drops the milliseconds, and writes "Z" only for a time whose spec is Qt::UTC.
    return writeString(time.toUTC().toString(Qt::ISODate));
}

} // namespace velmora::API
