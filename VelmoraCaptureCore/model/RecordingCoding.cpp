/*
 * Implements RecordingCoding's strict readers and writers. Each reader checks the JSON type first
 * and then the form, throwing RecordingDecodingError whose kind follows what it found: null gives
 * valueNotFound, another type gives typeMismatch, and the right type in the wrong form gives
 * dataCorrupted. The integer readers tell nlohmann's signed and unsigned storage apart so that
 * each range check is exact. Writers reject numbers that are not finite with
 * RecordingEncodingError and give UUIDs and URLs one fixed text form.
 */
#include "VelmoraCaptureCore/model/RecordingCoding.h"

#include <cmath>
#include <limits>

namespace velmora {

using Kind = RecordingDecodingError::Kind;

std::string RecordingCoding::describe(const json &value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::object:
        return "an object";
    case json::value_t::array:
        return "an array";
    case json::value_t::string:
        return "a string";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        // Numbers are shown by their JSON text, e.g. "the number 1.5".
        return "the number " + value.dump();
    case json::value_t::binary:
    case json::value_t::discarded:
        break;
    }
    // Binary and discarded values get a generic description.
    return "an unsupported value";
}

void RecordingCoding::throwMismatch(const json &value, const std::string &path, const char *expected)
{
    // Gives e.g. "Expected a string but found null." as valueNotFound.
    throw RecordingDecodingError(value.is_null() ? Kind::valueNotFound : Kind::typeMismatch, path,
        std::string("Expected ") + expected + " but found " + describe(value) + ".");
}

void RecordingCoding::throwKeyNotFound(const std::string &path, std::string_view key)
{
    throw RecordingDecodingError(
        Kind::keyNotFound, path, "No value for the required key \"" + std::string(key) + "\".");
}

void RecordingCoding::throwNullValue(const std::string &path, std::string_view key)
{
    throw RecordingDecodingError(Kind::valueNotFound, path, "The required key \"" + std::string(key) + "\" is null.");
}

void RecordingCoding::requireType(const json &value, json::value_t type, const char *expected, const std::string &path)
{
    if (value.type() != type)
        throwMismatch(value, path, expected);
}

double RecordingCoding::readNumber(const json &value, const std::string &path)
{
    // Integer, unsigned and float values all pass; anything else fails requireType, since it
    // cannot be number_float, e.g. "Expected a number but found a string."
    if (!value.is_number())
        requireType(value, json::value_t::number_float, "a number", path);
    // Converting a large 64-bit integer to double can lose precision.
    const double number = value.get<double>();
    // The parser refuses such numbers already; a value built in memory may still hold one, and reading it
    // would make the whole index unsavable.
    if (!std::isfinite(number))
        throw RecordingDecodingError(Kind::dataCorrupted, path, "The number is not finite.");
    return number;
}

namespace {

[[noreturn]] void notAnInteger(const RecordingCoding::json &value, const std::string &path, const char *expected)
{
    // A float, even 3.0, which nlohmann parses as a float, is dataCorrupted, not a type mismatch.
    if (value.is_number_float())
        throw RecordingDecodingError(
            Kind::dataCorrupted, path, "The number " + value.dump() + " is not " + expected + ".");
    throw RecordingDecodingError(value.is_null() ? Kind::valueNotFound : Kind::typeMismatch, path,
        std::string("Expected ") + expected + " but found " + RecordingCoding::describe(value) + ".");
}

[[noreturn]] void outOfRange(const RecordingCoding::json &value, const std::string &path, const char *expected)
{
    throw RecordingDecodingError(
        Kind::dataCorrupted, path, "The number " + value.dump() + " does not fit " + expected + ".");
}

} // namespace

int64_t RecordingCoding::readInt64(const json &value, const std::string &path)
{
    static constexpr const char *expected = "a signed 64-bit integer";
    // Non-negative parsed integers are held as unsigned; 9223372036854775808 is one more than the
    // int64_t maximum and fails here.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max()))
            outOfRange(value, path, expected);
        return int64_t(number);
    }
    // What reaches here is a negative signed value, which always fits.
    if (value.is_number_integer())
        return value.get<int64_t>();
    // notAnInteger never returns, so the function needs no return after it.
    notAnInteger(value, path, expected);
}

uint64_t RecordingCoding::readUInt64(const json &value, const std::string &path)
{
    static constexpr const char *expected = "an unsigned 64-bit integer";
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    // is_number_integer is also true for unsigned values, but those returned above, so only signed
    // ones reach here; any negative value is out of range.
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < 0)
            outOfRange(value, path, expected);
        return uint64_t(number);
    }
    notAnInteger(value, path, expected);
}

uint32_t RecordingCoding::readUInt32(const json &value, const std::string &path)
{
    static constexpr const char *expected = "an unsigned 32-bit integer";
    // is_number_integer holds for signed and unsigned alike, so floats and non-numbers are turned
    // away before the range checks.
    if (!value.is_number_integer())
        notAnInteger(value, path, expected);
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > std::numeric_limits<uint32_t>::max())
            outOfRange(value, path, expected);
        return uint32_t(number);
    }
    const int64_t number = value.get<int64_t>();
    // A signed value must lie in 0 to 4294967295; -1 fails here.
    if (number < 0 || number > int64_t(std::numeric_limits<uint32_t>::max()))
        outOfRange(value, path, expected);
    return uint32_t(number);
}

QString RecordingCoding::readString(const json &value, const std::string &path)
{
    requireType(value, json::value_t::string, "a string", path);
    // get_ref reads the stored string without copying it first.
    return QString::fromStdString(value.get_ref<const std::string &>());
}

Date RecordingCoding::readDate(const json &value, const std::string &path)
{
    // Dates are stored as seconds since the reference date, so readNumber's finiteness check
    // applies.
    return Date::fromSecondsSinceReferenceDate(readNumber(value, path));
}

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits, nothing around them (QUuid alone would also take braces).
bool isUUIDText(const std::string &text)
{
    // 36 characters: 32 hex digits plus dashes at indices 8, 13, 18 and 23.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Hex digits of either case are accepted, though writeUUID writes upper case.
        if (dash ? text[i] != '-' : !isHex(text[i]))
            return false;
    }
    return true;
}

} // namespace

QUuid RecordingCoding::readUUID(const json &value, const std::string &path)
{
    requireType(value, json::value_t::string, "a UUID string", path);
    const std::string &text = value.get_ref<const std::string &>();
    if (!isUUIDText(text))
        throw RecordingDecodingError(Kind::dataCorrupted, path, "\"" + text + "\" is not a UUID.");
    // Only the bare form reaches QUuid here, as isUUIDText has already checked it.
    return QUuid::fromString(QString::fromStdString(text));
}

QUrl RecordingCoding::readURL(const json &value, const std::string &path)
{
    requireType(value, json::value_t::string, "a URL string", path);
    const std::string &text = value.get_ref<const std::string &>();
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // Empty text is rejected on its own; other text must parse in StrictMode.
    if (text.empty() || !url.isValid())
        throw RecordingDecodingError(Kind::dataCorrupted, path, "\"" + text + "\" is not a valid URL.");
    return url;
}

SourceKind RecordingCoding::readSourceKind(const json &value, const std::string &path)
{
    requireType(value, json::value_t::string, "a source kind string", path);
    const std::string &text = value.get_ref<const std::string &>();
    if (const auto kind = sourceKindFromString(QString::fromStdString(text)))
        return *kind;
    throw RecordingDecodingError(Kind::dataCorrupted, path, "\"" + text + "\" is not a source kind.");
}

std::vector<SourceKind> RecordingCoding::readSourceKinds(const json &value, const std::string &path)
{
    return readArray(value, path, &RecordingCoding::readSourceKind);
}

RecordingCoding::json RecordingCoding::writeNumber(double value, const std::string &path)
{
    if (!std::isfinite(value))
        throw RecordingEncodingError(path);
    return value;
}

RecordingCoding::json RecordingCoding::writeDate(Date date, const std::string &path)
{
    // Dates go through writeNumber, so a date that is not finite throws with this path.
    return writeNumber(date.secondsSinceReferenceDate(), path);
}

RecordingCoding::json RecordingCoding::writeString(const QString &text)
{
    return text.toStdString();
}

RecordingCoding::json RecordingCoding::writeUUID(const QUuid &uuid)
{
    // Upper case without braces, a form isUUIDText accepts.
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

RecordingCoding::json RecordingCoding::writeURL(const QUrl &url)
{
    // Written percent-encoded; readURL parses the text back in StrictMode.
    return url.toString(QUrl::FullyEncoded).toStdString();
}

RecordingCoding::json RecordingCoding::writeSourceKinds(const std::vector<SourceKind> &kinds)
{
    json array = json::array();
    for (SourceKind kind : kinds)
        array.push_back(toString(kind).toStdString());
    return array;
}

} // namespace velmora
