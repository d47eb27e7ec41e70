/*
 * Runs the crash-reporting client. Caller-facing methods fill in event defaults and guard the
 * shared breadcrumbs and user with a mutex, then hand the work to a serial queue, which writes
 * envelopes to the spool and has the sender upload them. Startup on the queue turns crash records
 * and the session marker left by earlier runs into events and closing session updates. It then
 * opens this run's session and writes a new marker. start installs the process hooks and keeps one
 * current client; close ends the session as exited.
 */
#include "Platform/CrashReportingClient.h"

#include "Platform/CrashDSN.h"
#include "Platform/CrashEnvelope.h"
#include "Platform/CrashRecord.h"
#include "Platform/CrashReportSender.h"
#include "Platform/CrashSpool.h"
#include "Platform/FatalSignalHandler.h"
#include "Platform/HangWatchdog.h"
#include "Platform/Log.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <mutex>

namespace velmora {

using json = nlohmann::json;

namespace {

// Entries are sent in batches: at most this many, or what gathered in this time.
constexpr qsizetype logBatchSize = 100;
// For example, three entries logged within one second leave together in one envelope about five
// seconds after the first, while the hundredth entry of a batch writes it at once.
constexpr int logBatchMilliseconds = 5000;

// Guards g_current, the client that current returns and shutdown closes.
std::mutex g_currentLock;
std::shared_ptr<CrashReportingClient> g_current;

} // namespace

struct CrashReportingClient::Private
{
    Options options;
    QString spoolFolder;
    std::optional<CrashDSN> dsn;
    CrashSpool spool { QString() };
    QString sessionID;
    // Read from any thread without the lock; close clears enabled, so later calls return early.
    std::atomic<bool> enabled { false };
    std::atomic<bool> closed { false };

    mutable std::mutex lock;
    std::deque<Breadcrumb> breadcrumbs;
    std::optional<User> user;

    // True only when this client installed the fatal-signal handler, so only this client passes
    // the handler the user or uninstalls it.
    bool ownsProcessHooks = false;
    std::unique_ptr<HangWatchdog> watchdog;

    // Used on the queue only.
    CrashReportSender *sender = nullptr;
    QList<LogEntry> pendingLogs;
    bool logWriteScheduled = false;
    std::optional<CrashReport::Session> session;

    // Last, so that it goes first: its queued work still uses the members above.
    std::unique_ptr<SerialQueue> queue;

    void startUp();
    void spoolEvent(Event event);
    void spoolSession(const CrashReport::Session &update);
    void writeSessionMarker();
    void writeLogs();
    void enqueueLog(LogEntry entry);
};

void CrashReportingClient::Private::startUp()
{
    sender = new CrashReportSender(spool, *dsn, queue->context());
    // Without a usable spool folder nothing is recovered or opened, and no pass starts here.
    if (!spool.prepare())
        return;

    QHash<QString, QDateTime> crashedSessions;
    for (const QString &path : spool.crashRecords()) {
        // Skips this run's own record file, which start has already handed to the signal handler.
        if (path == spool.crashRecordPath(sessionID))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            if (const std::optional<CrashRecord> record = CrashRecord::parse(file.readAll())) {
                // Remembers each crashed session's time, so that the marker below can be closed as
                // crashed at that moment.
                crashedSessions.insert(record->sessionID, record->time);
                spoolEvent(record->event());
            }
        }
        // Removed whether or not it could be opened or parsed.
        QFile::remove(path);
    }

    if (const std::optional<QByteArray> marker = spool.readSessionMarker()) {
        const json earlier = json::parse(marker->toStdString(), nullptr, false);
        // A marker that names this run's own session does not belong to an earlier run, so it is
        // not reported.
        if (earlier.is_object() && earlier.value("sid", std::string()) != sessionID.toStdString()) {
            CrashReport::Session update;
            update.identifier = QString::fromStdString(earlier.value("sid", std::string()));
            update.distinctID = QString::fromStdString(earlier.value("did", std::string()));
            update.started = QDateTime::fromString(
                QString::fromStdString(earlier.value("started", std::string())), Qt::ISODateWithMs);
            update.release = QString::fromStdString(earlier.value("release", std::string()));
            update.environment = QString::fromStdString(earlier.value("environment", std::string()));
            // For example, a marker for session A plus a crash record for A closes A as crashed,
            // with one error, at the crash time. A marker with no matching record closes as
            // abnormal, with no errors, at its start time.
            const bool crashed = crashedSessions.contains(update.identifier);
            update.status = crashed ? CrashReport::Session::Status::crashed : CrashReport::Session::Status::abnormal;
            update.errors = crashed ? 1 : 0;
            // An abnormal end leaves no time of its own.
            update.timestamp = crashed && crashedSessions.value(update.identifier).isValid()
                ? crashedSessions.value(update.identifier)
                : update.started;
            if (!update.identifier.isEmpty() && update.started.isValid())
                spoolSession(update);
        }
        spool.removeSessionMarker();
    }

    // The opening update is spooled with initial set to true; the kept copy is then switched to
    // false, so later updates for errors or close are not marked initial.
    if (options.enableAutoSessionTracking) {
        CrashReport::Session opened;
        opened.identifier = sessionID;
        {
            std::lock_guard guard(lock);
            if (user)
                opened.distinctID = user->identifier;
        }
        opened.initial = true;
        opened.started = QDateTime::currentDateTimeUtc();
        opened.timestamp = opened.started;
        opened.release = options.releaseName;
        opened.environment = options.environment;
        session = opened;
        spoolSession(opened);
        writeSessionMarker();
        session->initial = false;
    }
    // Sends what recovery and the opening session added, along with anything left over from
    // earlier runs.
    sender->sendPending();
}

void CrashReportingClient::Private::spoolEvent(Event event)
{
    if (options.beforeSend)
        event = options.beforeSend(std::move(event));
    spool.add(CrashEnvelope::event(event, *dsn));
}

void CrashReportingClient::Private::spoolSession(const CrashReport::Session &update)
{
    spool.add(CrashEnvelope::session(update, *dsn));
}

void CrashReportingClient::Private::writeSessionMarker()
{
    if (!session)
        return;
    const json marker = { { "sid", session->identifier.toStdString() }, { "did", session->distinctID.toStdString() },
        { "started", session->started.toString(Qt::ISODateWithMs).toStdString() },
        { "release", session->release.toStdString() }, { "environment", session->environment.toStdString() } };
    // Invalid UTF-8 in a field is replaced instead of throwing.
    spool.writeSessionMarker(QByteArray::fromStdString(marker.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void CrashReportingClient::Private::writeLogs()
{
    // Cleared first, so the next enqueueLog schedules a fresh delayed write even when this call
    // finds nothing to write.
    logWriteScheduled = false;
    if (pendingLogs.isEmpty())
        return;
    spool.add(CrashEnvelope::logs(pendingLogs, *dsn));
    pendingLogs.clear();
}

void CrashReportingClient::Private::enqueueLog(LogEntry entry)
{
    if (options.beforeSendLog)
        entry = options.beforeSendLog(std::move(entry));
    pendingLogs.append(std::move(entry));
    // A full batch is written and sent at once; otherwise the first entry of a batch starts the
    // single delayed write.
    if (pendingLogs.size() >= logBatchSize) {
        writeLogs();
        sender->sendPending();
    } else if (!logWriteScheduled) {
        logWriteScheduled = true;
        queue->asyncAfter(logBatchMilliseconds, [this] {
            writeLogs();
            sender->sendPending();
        });
    }
}

CrashReportingClient::CrashReportingClient(Options options, const QString &spoolFolder)
    : d(std::make_unique<Private>())
{
    d->options = std::move(options);
    d->spoolFolder = spoolFolder;
    d->spool = CrashSpool(spoolFolder);
    d->dsn = CrashDSN::parse(d->options.dsn);
    // An unparsable DSN or an empty folder leaves the client disabled and without a queue; the
    // methods that use the queue check enabled first.
    if (!d->dsn || spoolFolder.isEmpty()) {
        // An empty DSN means reporting was not configured, so only a non-empty but unusable DSN is
        // warned about.
        if (!d->options.dsn.isEmpty())
            qCWarning(lcCrashReporting) << "The crash-reporting address is not usable; reporting is off";
        return;
    }
    d->sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    d->queue = std::make_unique<SerialQueue>(QStringLiteral("co.velmora.VelmoraCapture.crashReporting"));
    d->enabled = true;
    d->queue->async([p = d.get()] { p->startUp(); });
}

CrashReportingClient::~CrashReportingClient()
{
    close();
}

const CrashReportingClient::Options &CrashReportingClient::options() const
{
    return d->options;
}

const QString &CrashReportingClient::spoolFolder() const
{
    return d->spoolFolder;
}

bool CrashReportingClient::isEnabled() const
{
    return d->enabled;
}

void CrashReportingClient::addBreadcrumb(Breadcrumb breadcrumb)
{
    if (!d->enabled)
        return;
    if (!breadcrumb.timestamp.isValid())
        breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
    std::lock_guard guard(d->lock);
    // A negative maxBreadcrumbs counts as 0, which keeps no breadcrumbs; with a limit of 2, adding
    // a third breadcrumb drops the oldest.
    const auto limit = size_t(std::max(0, d->options.maxBreadcrumbs));
    d->breadcrumbs.push_back(std::move(breadcrumb));
    while (d->breadcrumbs.size() > limit)
        d->breadcrumbs.pop_front();
}

QList<CrashReportingClient::Breadcrumb> CrashReportingClient::breadcrumbs() const
{
    std::lock_guard guard(d->lock);
    return QList<Breadcrumb>(d->breadcrumbs.cbegin(), d->breadcrumbs.cend());
}

QString CrashReportingClient::captureEvent(Event event)
{
    if (!d->enabled)
        return {};
    if (event.eventID.isEmpty())
        event.eventID = CrashEnvelope::newIdentifier();
    if (!event.timestamp.isValid())
        event.timestamp = QDateTime::currentDateTimeUtc();
    if (event.release.isEmpty())
        event.release = d->options.releaseName;
    if (event.distribution.isEmpty())
        event.distribution = d->options.distribution;
    if (event.environment.isEmpty())
        event.environment = d->options.environment;
    {
        std::lock_guard guard(d->lock);
        // An event that brings its own breadcrumbs keeps them; otherwise it gets a copy of the
        // current trail, taken under the lock.
        if (event.breadcrumbs.isEmpty())
            event.breadcrumbs = QList<Breadcrumb>(d->breadcrumbs.cbegin(), d->breadcrumbs.cend());
        if (!event.user && d->user)
            event.user = d->user;
    }
    // With sendDefaultPII set, the placeholder {{auto}} fills a missing IP address.
    if (d->options.sendDefaultPII && event.user && event.user->ipAddress.isEmpty())
        event.user->ipAddress = QStringLiteral("{{auto}}");

    const QString identifier = event.eventID;
    d->queue->async([p = d.get(), event = std::move(event)]() mutable {
        // Only error and fatal events count toward the session's errors, which the closing update
        // reports.
        if (p->session && (event.level == Level::error || event.level == Level::fatal))
            ++p->session->errors;
        p->spoolEvent(std::move(event));
        p->sender->sendPending();
    });
    return identifier;
}

void CrashReportingClient::setUser(std::optional<User> user)
{
    {
        std::lock_guard guard(d->lock);
        d->user = user;
    }
    if (d->ownsProcessHooks)
        FatalSignalHandler::setUser(user ? user->identifier : QString());
    if (d->enabled)
        d->queue->async([p = d.get(), identifier = user ? user->identifier : QString()] {
            if (!p->session)
                return;
            // The user identifier becomes the session's distinct ID, and the marker is rewritten
            // so that a later launch reports this run with that ID.
            p->session->distinctID = identifier;
            p->writeSessionMarker();
        });
}

std::optional<CrashReportingClient::User> CrashReportingClient::user() const
{
    std::lock_guard guard(d->lock);
    return d->user;
}

void CrashReportingClient::log(Level level, const QString &body, const QVariantMap &attributes)
{
    if (!d->enabled || !d->options.enableLogs)
        return;
    // The time is taken at the call, not when the batch is written.
    LogEntry entry { level, body, attributes, QDateTime::currentDateTimeUtc() };
    d->queue->async([p = d.get(), entry = std::move(entry)]() mutable { p->enqueueLog(std::move(entry)); });
}

void CrashReportingClient::flush()
{
    if (!d->enabled)
        return;
    d->queue->async([p = d.get()] {
        p->writeLogs();
        p->sender->sendPending();
    });
}

void CrashReportingClient::close()
{
    // Only the first call does any work, including a call from the destructor after shutdown has
    // already closed the client.
    if (d->closed.exchange(true))
        return;
    // Cleared first, so calls on other threads stop adding work while the session is being closed.
    d->enabled = false;
    d->watchdog.reset();
    if (d->ownsProcessHooks) {
        FatalSignalHandler::uninstall();
        d->ownsProcessHooks = false;
    }
    if (!d->queue)
        return;
    // Waits for the queue, so the exited update is spooled before close returns; it is not
    // uploaded here and stays in the spool for a later pass.
    d->queue->sync([p = d.get()] {
        p->writeLogs();
        if (p->session) {
            p->session->status = CrashReport::Session::Status::exited;
            p->session->timestamp = QDateTime::currentDateTimeUtc();
            p->spoolSession(*p->session);
            // Removing the marker keeps the next launch from reporting this run as abnormal.
            p->spool.removeSessionMarker();
            p->session.reset();
        }
    });
}

std::shared_ptr<CrashReportingClient> CrashReportingClient::start(Options options, const QString &spoolFolder)
{
    // Closes any earlier current client first, which releases its signal handler and its watchdog.
    shutdown();
    auto client = std::make_shared<CrashReportingClient>(std::move(options), spoolFolder);
    Private *p = client->d.get();
    if (client->isEnabled()) {
        // The record file must exist before the first instruction that could crash, so it is opened here
        // rather than on the queue.
        if (p->spool.prepare()) {
            // ownsProcessHooks takes whatever install reports, so after a failed install close
            // leaves the handler alone.
            p->ownsProcessHooks = FatalSignalHandler::install(p->spool.crashRecordPath(p->sessionID),
                { p->options.releaseName, p->options.environment, p->sessionID });
        }
        if (p->options.enableAppHangTracking && p->options.appHangTimeoutInterval > 0) {
            // The interval is in seconds, so 2.5 becomes 2500 ms.
            const auto timeout = std::chrono::milliseconds(qRound64(p->options.appHangTimeoutInterval * 1000));
            // The callback reports the hang through captureEvent, which returns early once close
            // has cleared enabled.
            p->watchdog
                = std::make_unique<HangWatchdog>(timeout, [raw = client.get()](std::chrono::milliseconds waited) {
                      Event event;
                      event.level = Level::error;
                      CrashReport::Exception hang;
                      hang.type = QStringLiteral("ApplicationHang");
                      hang.value = QStringLiteral("The GUI thread did not respond for %1 ms.").arg(waited.count());
                      hang.mechanism = QStringLiteral("apphang");
                      event.exceptions.append(hang);
                      raw->captureEvent(std::move(event));
                  });
        }
        // The exit routine is registered once per process and only when an application object
        // exists; it closes whichever client is current at that time.
        static std::once_flag closeAtExit;
        if (QCoreApplication::instance())
            std::call_once(closeAtExit, [] { qAddPostRoutine([] { shutdown(); }); });
    }
    std::lock_guard guard(g_currentLock);
    g_current = client;
    return client;
}

std::shared_ptr<CrashReportingClient> CrashReportingClient::start(
    const std::function<void(Options &)> &configure, const QString &spoolFolder)
{
    Options options;
    if (configure)
        configure(options);
    return start(std::move(options), spoolFolder);
}

std::shared_ptr<CrashReportingClient> CrashReportingClient::current()
{
    std::lock_guard guard(g_currentLock);
    return g_current;
}

void CrashReportingClient::shutdown()
{
    std::shared_ptr<CrashReportingClient> client;
    {
        std::lock_guard guard(g_currentLock);
        // The client is taken out under the lock and closed after it, so that close's wait on the
        // queue does not hold g_currentLock.
        client = std::exchange(g_current, nullptr);
    }
    if (client)
        client->close();
}

} // namespace velmora
