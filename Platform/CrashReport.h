#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace velmora {

/// The values the crash and error reporting client carries: breadcrumbs, events, the user and structured
/// log entries. Untyped values (breadcrumb data, extras, log attributes) are QVariants so that the
/// before-send callbacks can tell texts, numbers, lists and maps from anything else.
struct CrashReport
{
    enum class Level { debug, info, warning, error, fatal };
    /// "debug", "info", "warning", "error", "fatal".
    static QString rawValue(Level level);

    struct User
    {
        QString identifier;
        QString email;
        QString username;
        QString ipAddress;
        QVariantMap data;

        bool operator==(const User &) const = default;
    };

    struct Breadcrumb
    {
        Level level = Level::info;
        QString category;
        std::optional<QString> message;
        QDateTime timestamp;
        std::optional<QVariantMap> data;
        /// "default" when empty; "http" marks a request whose data holds its "url".
        QString type;
    };

    struct Message
    {
        QString formatted;
        /// A template with its parameters, as some callers build messages.
        QString messageTemplate;
        QStringList parameters;
    };

    /// The HTTP request an event happened in, when one did.
    struct Request
    {
        QString url;
        QString method;
        QMap<QString, QString> headers;
        QString data;
    };

    struct Exception
    {
        QString type;
        std::optional<QString> value;
        /// How it was caught: "signalhandler", "apphang", "generic".
        QString mechanism;
        bool handled = true;
        /// Instruction addresses, innermost frame first.
        QList<quint64> stackAddresses;
    };

    /// A module loaded in the process, so that stack addresses can be symbolicated.
    struct Image
    {
        quint64 address = 0;
        quint64 size = 0;
        /// The file's name only: full paths may hold the user's name.
        QString fileName;
        /// The GNU build identifier in hex, empty when the module has none.
        QString buildID;
    };

    struct Event
    {
        /// 32 lowercase hex digits; the client sets it when empty.
        QString eventID;
        Level level = Level::error;
        QDateTime timestamp;
        std::optional<Message> message;
        QStringList fingerprint;
        std::optional<QMap<QString, QString>> tags;
        std::optional<QVariantMap> extra;
        std::optional<User> user;
        std::optional<Request> request;
        QList<Exception> exceptions;
        QList<Breadcrumb> breadcrumbs;
        QList<Image> images;
        /// Filled by the client from its options unless set (a crash keeps the release it happened in).
        QString release;
        QString distribution;
        QString environment;
    };

    struct LogEntry
    {
        Level level = Level::info;
        QString body;
        /// Texts, Booleans, integers and doubles are sent; other kinds are left out.
        QVariantMap attributes;
        QDateTime timestamp;
    };

    /// One report on a run of the application: opened at start, closed at a clean exit, and closed as
    /// crashed or abnormal at the next launch when the run ended otherwise.
    struct Session
    {
        enum class Status { ok, exited, crashed, abnormal };
        static QString rawValue(Status status);

        QString identifier;
        /// The install identifier, when known.
        QString distinctID;
        bool initial = false;
        QDateTime started;
        QDateTime timestamp;
        Status status = Status::ok;
        int errors = 0;
        QString release;
        QString environment;
    };
};

} // namespace velmora
