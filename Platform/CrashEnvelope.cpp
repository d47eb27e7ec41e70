#include "Platform/CrashEnvelope.h"

#include "Platform/BundleInfo.h"

#include <QSysInfo>
#include <QUuid>

#include <algorithm>

namespace velmora {

using json = nlohmann::json;

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Texts are the caller's: a lone surrogate must not make serialisation throw.
QByteArray dumped(const json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

json header(const CrashDSN &dsn, const QString &eventID = {})
{
    json head = json::object();
    if (!eventID.isEmpty())
        head["event_id"] = utf8(eventID);
    head["sent_at"] = CrashEnvelope::timestampText(QDateTime::currentDateTimeUtc());
    head["dsn"] = utf8(dsn.publicText());
    head["sdk"] = { { "name", utf8(CrashEnvelope::clientName().section(QLatin1Char('/'), 0, 0)) },
        { "version", utf8(CrashEnvelope::clientName().section(QLatin1Char('/'), 1)) } };
    return head;
}

QByteArray envelope(const json &head, const json &itemHeader, const QByteArray &payload)
{
    json item = itemHeader;
    item["length"] = payload.size();
    return dumped(head) + '\n' + dumped(item) + '\n' + payload + '\n';
}

std::string hex(quint64 value)
{
    return "0x" + QString::number(value, 16).toStdString();
}

json object(const QVariantMap &map)
{
    json result = json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result[utf8(it.key())] = CrashEnvelope::toJSON(it.value());
    return result;
}

json breadcrumb(const CrashReport::Breadcrumb &crumb)
{
    json value = json::object();
    value["timestamp"] = CrashEnvelope::timestampText(crumb.timestamp);
    value["type"] = crumb.type.isEmpty() ? std::string("default") : utf8(crumb.type);
    if (!crumb.category.isEmpty())
        value["category"] = utf8(crumb.category);
    if (crumb.message)
        value["message"] = utf8(*crumb.message);
    value["level"] = utf8(CrashReport::rawValue(crumb.level));
    if (crumb.data)
        value["data"] = object(*crumb.data);
    return value;
}

// The usual debug identifier of an ELF module: the build id's first 16 bytes read as a GUID, whose
// first three fields are little-endian.
std::string debugID(const QString &buildID)
{
    QByteArray bytes = QByteArray::fromHex(buildID.toLatin1());
    if (bytes.size() < 16)
        return {};
    bytes.truncate(16);
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    const QString h = QString::fromLatin1(bytes.toHex());
    return utf8(h.mid(0, 8) + u'-' + h.mid(8, 4) + u'-' + h.mid(12, 4) + u'-' + h.mid(16, 4) + u'-' + h.mid(20));
}

} // namespace

QString CrashEnvelope::clientName()
{
    return QStringLiteral("velmora.capture.reporter/")
        + BundleInfo::infoDictionary().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

QString CrashEnvelope::newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

std::string CrashEnvelope::timestampText(const QDateTime &time)
{
    const QDateTime utc = (time.isValid() ? time : QDateTime::currentDateTimeUtc()).toUTC();
    return utf8(utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
}

json CrashEnvelope::toJSON(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return utf8(value.toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        json list = json::array();
        for (const QVariant &element : value.toList())
            list.push_back(toJSON(element));
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return object(value.toMap());
    case QMetaType::QDateTime:
        return timestampText(value.toDateTime());
    default:
        return nullptr;
    }
}

json CrashEnvelope::eventPayload(const CrashReport::Event &event)
{
    json payload = json::object();
    payload["event_id"] = utf8(event.eventID);
    payload["timestamp"] = timestampText(event.timestamp);
    payload["platform"] = "native";
    payload["level"] = utf8(CrashReport::rawValue(event.level));
    if (!event.release.isEmpty())
        payload["release"] = utf8(event.release);
    if (!event.distribution.isEmpty())
        payload["dist"] = utf8(event.distribution);
    if (!event.environment.isEmpty())
        payload["environment"] = utf8(event.environment);
    if (event.message) {
        json message = { { "formatted", utf8(event.message->formatted) } };
        if (!event.message->messageTemplate.isEmpty()) {
            message["message"] = utf8(event.message->messageTemplate);
            json parameters = json::array();
            for (const QString &parameter : event.message->parameters)
                parameters.push_back(utf8(parameter));
            message["params"] = parameters;
        }
        payload["message"] = message;
    }
    if (!event.fingerprint.isEmpty()) {
        json fingerprint = json::array();
        for (const QString &part : event.fingerprint)
            fingerprint.push_back(utf8(part));
        payload["fingerprint"] = fingerprint;
    }
    if (event.tags) {
        json tags = json::object();
        for (auto it = event.tags->cbegin(); it != event.tags->cend(); ++it)
            tags[utf8(it.key())] = utf8(it.value());
        payload["tags"] = tags;
    }
    if (event.extra)
        payload["extra"] = object(*event.extra);
    if (event.user) {
        json user = json::object();
        if (!event.user->identifier.isEmpty())
            user["id"] = utf8(event.user->identifier);
        if (!event.user->email.isEmpty())
            user["email"] = utf8(event.user->email);
        if (!event.user->username.isEmpty())
            user["username"] = utf8(event.user->username);
        if (!event.user->ipAddress.isEmpty())
            user["ip_address"] = utf8(event.user->ipAddress);
        if (!event.user->data.isEmpty())
            user["data"] = object(event.user->data);
        payload["user"] = user;
    }
    if (event.request) {
        json request = json::object();
        request["url"] = utf8(event.request->url);
        if (!event.request->method.isEmpty())
            request["method"] = utf8(event.request->method);
        json headers = json::object();
        for (auto it = event.request->headers.cbegin(); it != event.request->headers.cend(); ++it)
            headers[utf8(it.key())] = utf8(it.value());
        request["headers"] = headers;
        if (!event.request->data.isEmpty())
            request["data"] = utf8(event.request->data);
        payload["request"] = request;
    }
    if (!event.exceptions.isEmpty()) {
        json values = json::array();
        for (const CrashReport::Exception &exception : event.exceptions) {
            json value = json::object();
            value["type"] = utf8(exception.type);
            if (exception.value)
                value["value"] = utf8(*exception.value);
            value["mechanism"]
                = { { "type", exception.mechanism.isEmpty() ? std::string("generic") : utf8(exception.mechanism) },
                      { "handled", exception.handled } };
            if (!exception.stackAddresses.isEmpty()) {
                // The format lists frames from the outermost call inwards.
                json frames = json::array();
                for (auto it = exception.stackAddresses.crbegin(); it != exception.stackAddresses.crend(); ++it)
                    frames.push_back({ { "instruction_addr", hex(*it) } });
                value["stacktrace"] = { { "frames", frames } };
            }
            values.push_back(value);
        }
        payload["exception"] = { { "values", values } };
    }
    if (!event.breadcrumbs.isEmpty()) {
        json values = json::array();
        for (const CrashReport::Breadcrumb &crumb : event.breadcrumbs)
            values.push_back(breadcrumb(crumb));
        payload["breadcrumbs"] = { { "values", values } };
    }
    if (!event.images.isEmpty()) {
        json images = json::array();
        for (const CrashReport::Image &image : event.images) {
            json entry = { { "type", "elf" }, { "image_addr", hex(image.address) }, { "image_size", image.size },
                { "code_file", utf8(image.fileName) } };
            if (!image.buildID.isEmpty()) {
                entry["code_id"] = utf8(image.buildID);
                entry["debug_id"] = debugID(image.buildID);
            }
            images.push_back(entry);
        }
        payload["debug_meta"] = { { "images", images } };
    }
    payload["contexts"] = { { "os",
        { { "name", "Linux" }, { "kernel_version", utf8(QSysInfo::kernelVersion()) },
            { "version", utf8(QSysInfo::productVersion()) } } } };
    const QString client = clientName();
    payload["sdk"] = { { "name", utf8(client.section(QLatin1Char('/'), 0, 0)) },
        { "version", utf8(client.section(QLatin1Char('/'), 1)) } };
    return payload;
}

QByteArray CrashEnvelope::event(const CrashReport::Event &event, const CrashDSN &dsn)
{
    return envelope(header(dsn, event.eventID), { { "type", "event" } }, dumped(eventPayload(event)));
}

QByteArray CrashEnvelope::logs(const QList<CrashReport::LogEntry> &entries, const CrashDSN &dsn)
{
    // One trace per process: the entries of a run belong together.
    static const std::string traceID = utf8(newIdentifier());
    json items = json::array();
    for (const CrashReport::LogEntry &entry : entries) {
        json attributes = json::object();
        for (auto it = entry.attributes.cbegin(); it != entry.attributes.cend(); ++it) {
            const QVariant &value = it.value();
            json typed;
            switch (value.typeId()) {
            case QMetaType::QString:
                typed = { { "value", utf8(value.toString()) }, { "type", "string" } };
                break;
            case QMetaType::Bool:
                typed = { { "value", value.toBool() }, { "type", "boolean" } };
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                typed = { { "value", value.toLongLong() }, { "type", "integer" } };
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                typed = { { "value", value.toDouble() }, { "type", "double" } };
                break;
            default:
                continue;
            }
            attributes[utf8(it.key())] = typed;
        }
        const QDateTime time = entry.timestamp.isValid() ? entry.timestamp : QDateTime::currentDateTimeUtc();
        // Log levels spell "warn" where events spell "warning".
        const std::string level = entry.level == CrashReport::Level::warning ? std::string("warn")
                                                                             : utf8(CrashReport::rawValue(entry.level));
        items.push_back({ { "timestamp", double(time.toMSecsSinceEpoch()) / 1000.0 }, { "trace_id", traceID },
            { "level", level }, { "body", utf8(entry.body) }, { "attributes", attributes } });
    }
    const json item = { { "type", "log" }, { "item_count", entries.size() },
        { "content_type", "application/vnd.sentry.items.log+json" } };
    return envelope(header(dsn), item, dumped(json { { "items", items } }));
}

QByteArray CrashEnvelope::session(const CrashReport::Session &session, const CrashDSN &dsn)
{
    json payload = { { "sid", utf8(session.identifier) }, { "init", session.initial },
        { "started", timestampText(session.started) }, { "timestamp", timestampText(session.timestamp) },
        { "status", utf8(CrashReport::Session::rawValue(session.status)) }, { "errors", session.errors },
        { "duration", std::max<qint64>(0, session.started.msecsTo(session.timestamp)) / 1000.0 },
        { "attrs", { { "release", utf8(session.release) }, { "environment", utf8(session.environment) } } } };
    if (!session.distinctID.isEmpty())
        payload["did"] = utf8(session.distinctID);
    return envelope(header(dsn), { { "type", "session" } }, dumped(payload));
}

QByteArray CrashEnvelope::stamped(const QByteArray &envelope, const QDateTime &sentAt)
{
    const qsizetype end = envelope.indexOf('\n');
    if (end < 0)
        return envelope;
    json head = json::parse(envelope.left(end).toStdString(), nullptr, false);
    if (!head.is_object())
        return envelope;
    head["sent_at"] = timestampText(sentAt);
    return dumped(head) + envelope.mid(end);
}

} // namespace velmora
