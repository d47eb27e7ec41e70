#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace velmora::API {

/// The error answer of a request that failed the service's validation: "detail" is a list of failures,
/// each with where it lies ("loc", from the outside in) and what is wrong ("msg").
struct FastAPIValidationBody
{
    /// A key (a bare JSON string, digits included) or an array position (a bare JSON integer).
    using LocPart = std::variant<QString, int64_t>;

    struct Item
    {
        std::optional<QList<LocPart>> loc;
        QString msg;

        /// "body.fileName.0: msg"; "msg" alone when there is no location.
        QString text() const;
    };

    QList<Item> detail;

    static FastAPIValidationBody decode(const QByteArray &data);
};

} // namespace velmora::API
