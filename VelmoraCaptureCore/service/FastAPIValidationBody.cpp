/*
 * Decodes a validation error body with the WireCoding readers, each given the key path so far for
 * its errors, and renders one item as a line of text. decode() requires an object with a "detail"
 * array, and each element of that array goes through readItem and readLocPart.
 */
#include "VelmoraCaptureCore/service/FastAPIValidationBody.h"

#include "VelmoraCaptureCore/service/WireCoding.h"

#include <QStringList>

namespace velmora::API {

namespace {

using json = WireCoding::json;

FastAPIValidationBody::LocPart readLocPart(const json &value, const std::string &path)
{
    // Strings stay keys even when they hold digits; anything else must read as an integer.
    if (value.is_string())
        return WireCoding::readString(value, path);
    return WireCoding::readInteger(value, path);
}

FastAPIValidationBody::Item readItem(const json &value, const std::string &path)
{
    WireCoding::requireObject(value, path);
    FastAPIValidationBody::Item item;
    item.loc = WireCoding::optional(value, "loc", path,
        [](const json &loc, const std::string &locPath) { return WireCoding::readArray(loc, locPath, readLocPart); });
    item.msg = WireCoding::required(value, "msg", path, &WireCoding::readString);
    return item;
}

} // namespace

QString FastAPIValidationBody::Item::text() const
{
    QStringList parts;
    for (const LocPart &part : loc.value_or(QList<LocPart> {})) {
        if (const auto *name = std::get_if<QString>(&part))
            parts.append(*name);
        else
            parts.append(QString::number(std::get<int64_t>(part)));
    }
    // An empty "loc" list also gives the bare message.
    if (parts.isEmpty())
        return msg;
    // Example: loc ["query", 2] with msg "too long" gives "query.2: too long".
    return parts.join(u'.') + QStringLiteral(": ") + msg;
}

FastAPIValidationBody FastAPIValidationBody::decode(const QByteArray &data)
{
    const json root = WireCoding::parse(data);
    WireCoding::requireObject(root, {});
    FastAPIValidationBody body;
    body.detail = WireCoding::required(root, "detail", {},
        [](const json &value, const std::string &path) { return WireCoding::readArray(value, path, readItem); });
    return body;
}

} // namespace velmora::API
