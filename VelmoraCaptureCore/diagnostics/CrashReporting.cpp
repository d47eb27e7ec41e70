/*
 * Configures and starts the process-wide crash reporting client, and supplies the scrubbing it
 * runs before anything leaves the process. configure() installs scrubEvent and scrubLog as the
 * before-send callbacks, so events and log entries pass through the Redactor. scrubValue walks
 * nested values, and breadcrumbURL cuts HTTP breadcrumb URLs down to their origin.
 * identifyInstallInBackground and milestone do nothing without a current client, so start() comes
 * first.
 */
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"

#include "Platform/BundleInfo.h"
#include "Platform/Log.h"
#include "VelmoraCaptureCore/diagnostics/AppVersion.h"
#include "VelmoraCaptureCore/diagnostics/Redactor.h"
#include "Platform/StorageLocations.h"

#include <QDateTime>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

namespace velmora {

namespace {

// Only widens string metadata to the QVariantMap that breadcrumbs and log entries take; nothing is
// scrubbed here, so callers scrub first.
QVariantMap variantMap(const QMap<QString, QString> &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QVariantMap scrubbedMap(const QVariantMap &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), CrashReporting::scrubValue(it.key(), it.value()));
    return result;
}

// Runs one text through the metadata scrubber as a one-entry map, so the key steers how the text
// is judged, just as it would in issue metadata.
QString scrubbedUnderKey(const QString &key, const QString &text)
{
    return Redactor::scrubMetadata({ { key, text } }).value(key);
}

} // namespace

QString CrashReporting::spoolFolder()
{
    return StorageLocations::applicationSupportFolderURL() + QStringLiteral("/VelmoraCapture/CrashReports");
}

void CrashReporting::configure(CrashReportingClient::Options &options)
{
    options.dsn = BundleInfo::crashReportingEndpoint();
    options.releaseName = AppVersion::releaseName();
    options.distribution = AppVersion::build();
    options.sendDefaultPII = false;
    options.captureFailedHTTPRequests = false;
    options.enableAutoSessionTracking = true;
    options.enableAppHangTracking = true;
    options.appHangTimeoutInterval = 2.0;
    options.tracesSampleRate = 0.0;
    options.maxBreadcrumbs = 50;
    options.enableLogs = true;
    options.beforeSend = &CrashReporting::scrubEvent;
    options.beforeSendLog = &CrashReporting::scrubLog;
    options.environment = QStringLiteral("production");
}

void CrashReporting::start()
{
    CrashReportingClient::start(&CrashReporting::configure, spoolFolder());
}

void CrashReporting::identifyInstall(const InstallIdentifierStore &store, CrashReportingClient &client)
{
    // The keychain is not read while reporting is off, and a store without a read function leaves
    // the user unset.
    if (!client.isEnabled() || !store.read)
        return;
    const InstallIdentifierStore::Reading reading = store.read();
    if (!reading.answered) {
        // Creating one now could replace an identifier the keychain merely failed to hand over.
        qCInfo(lcCrashReporting) << "No keychain answer: reports carry no install identifier";
        return;
    }
    QString identifier = reading.identifier.value_or(QString());
    // An answer with no item, or an empty one, counts as none: a new identifier is created and
    // written, and it is used for this run even if the write fails.
    if (identifier.isEmpty()) {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (store.write)
            store.write(identifier);
    }
    client.setUser(CrashReport::User { identifier, {}, {}, {}, {} });
}

void CrashReporting::identifyInstallInBackground(InstallIdentifierStore store)
{
    // The client is looked up on the pool thread, so the work is skipped if no client is current
    // by then.
    QThreadPool::globalInstance()->start([store = std::move(store)] {
        if (const auto client = CrashReportingClient::current())
            identifyInstall(store, *client);
    });
}

CrashReport::Event CrashReporting::scrubEvent(CrashReport::Event event)
{
    // An empty identifier counts as no user; otherwise every user field but the identifier is
    // cleared, whatever the client filled in.
    if (event.user && !event.user->identifier.isEmpty())
        event.user = CrashReport::User { event.user->identifier, {}, {}, {}, {} };
    else
        event.user.reset();

    event.request.reset();

    // Only the formatted text survives, scrubbed; the message's other fields are rebuilt empty.
    if (event.message)
        event.message = CrashReport::Message { Redactor::scrubText(event.message->formatted), {}, {} };

    for (CrashReport::Exception &exception : event.exceptions)
        exception.value = Redactor::scrubText(exception.value.value_or(QString()));

    for (CrashReport::Breadcrumb &crumb : event.breadcrumbs) {
        if (crumb.message)
            crumb.message = Redactor::scrubText(*crumb.message);
        if (crumb.data) {
            // The data is scrubbed entry by entry first. For an HTTP breadcrumb, the original
            // string url, not its scrubbed form, is then cut down by breadcrumbURL and replaces
            // it; a url that is not a string keeps its scrubbed value.
            QVariantMap data = scrubbedMap(*crumb.data);
            const QVariant url = crumb.data->value(QStringLiteral("url"));
            if (crumb.type == QLatin1String("http") && url.typeId() == QMetaType::QString)
                data.insert(QStringLiteral("url"), breadcrumbURL(url.toString()));
            crumb.data = data;
        }
    }

    if (event.extra)
        event.extra = scrubbedMap(*event.extra);

    if (event.tags)
        event.tags = Redactor::scrubMetadata(*event.tags);

    return event;
}

CrashReport::LogEntry CrashReporting::scrubLog(CrashReport::LogEntry entry)
{
    entry.body = Redactor::scrubText(entry.body);
    // Only string attributes are scrubbed; attributes of any other type go out unchanged.
    for (auto it = entry.attributes.begin(); it != entry.attributes.end(); ++it) {
        if (it.value().typeId() == QMetaType::QString)
            it.value() = scrubbedUnderKey(it.key(), it.value().toString());
    }
    return entry;
}

QVariant CrashReporting::scrubValue(const QString &key, const QVariant &value)
{
    // Example: under key k, a list holding a text, 3 and a date comes back as the text scrubbed
    // under k, then 3, then "[REDACTED]", because a date falls to the default case.
    switch (value.typeId()) {
    case QMetaType::QString:
        return scrubbedUnderKey(key, value.toString());
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return value;
    // A string list comes back as a variant list, with every element judged under the list's own
    // key.
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &element : value.toList())
            list.append(scrubValue(key, element));
        return list;
    }
    case QMetaType::QVariantMap:
        return scrubbedMap(value.toMap());
    case QMetaType::QVariantHash: {
        QVariantHash map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), scrubValue(it.key(), it.value()));
        return map;
    }
    default:
        return Redactor::redacted;
    }
}

QString CrashReporting::breadcrumbURL(const QString &text)
{
    // StrictMode rejects malformed text instead of repairing it; text without a scheme or a host,
    // such as a bare path, becomes "[REDACTED]".
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return Redactor::redacted;
    // The API host is read once, on first use. Both hosts are compared in encoded form, so they
    // are spelled alike.
    static const QString serviceHost = QUrl(BundleInfo::apiBaseURL()).host(QUrl::FullyEncoded);
    const QString host = url.host(QUrl::FullyEncoded);
    // User info, port, query and fragment are dropped. The path is kept only for the service's own
    // host.
    QString result = url.scheme() + QStringLiteral("://") + host;
    if (host == serviceHost)
        result += url.path(QUrl::FullyEncoded);
    return result;
}

void CrashReporting::milestone(const QString &category, const QString &message, const QMap<QString, QString> &data)
{
    // The time is taken on entry, before the client lookup, so the breadcrumb carries the moment
    // of the call.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto client = CrashReportingClient::current();
    if (!client || !client->isEnabled())
        return;
    // The message and data are scrubbed once, and the breadcrumb and the log entry share the
    // result.
    const QString scrubbedMessage = Redactor::scrubText(message);
    const QVariantMap scrubbedData = variantMap(Redactor::scrubMetadata(data));
    client->addBreadcrumb({ CrashReport::Level::info, category, scrubbedMessage, now, scrubbedData, {} });
    client->log(CrashReport::Level::info, scrubbedMessage, scrubbedData);
}

} // namespace velmora
