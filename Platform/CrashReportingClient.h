#pragma once

#include "Platform/CrashReport.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

/// Our crash and error reporting client. It keeps the newest breadcrumbs, the user and the session, and
/// turns captured events, structured log entries, crashes and hangs of the GUI thread into envelopes:
/// each passes its before-send callback, is written to the spool folder and is sent with HTTP POST to the
/// endpoint its DSN names. Without a valid DSN the client is disabled: it records nothing, writes nothing
/// and sends nothing. Every operation may be called from any thread; disk and network work runs on the
/// client's own queue.
class CrashReportingClient
{
public:
    using Level = CrashReport::Level;
    using User = CrashReport::User;
    using Breadcrumb = CrashReport::Breadcrumb;
    using Event = CrashReport::Event;
    using LogEntry = CrashReport::LogEntry;

    struct Options
    {
        /// The project's address (CrashDSN); empty or invalid disables the client.
        QString dsn;
        QString releaseName;
        QString distribution;
        /// Attach what the server can learn about the user by itself (the address the report came from).
        bool sendDefaultPII = false;
        /// This client never watches HTTP traffic by itself; kept so that configuration reads complete.
        bool captureFailedHTTPRequests = false;
        bool enableAutoSessionTracking = false;
        bool enableAppHangTracking = false;
        /// Seconds the GUI thread may stay unresponsive before a hang is reported.
        double appHangTimeoutInterval = 2.0;
        /// This client records no performance traces; 0 states that none are wanted.
        double tracesSampleRate = 0.0;
        int maxBreadcrumbs = 100;
        bool enableLogs = false;
        /// Every event passes this before it is written or sent (crashes and hangs included).
        std::function<Event(Event)> beforeSend;
        /// Every structured log entry passes this before it is written or sent.
        std::function<LogEntry(LogEntry)> beforeSendLog;
        QString environment = QStringLiteral("production");
    };

    /// A client that spools to spoolFolder. It sends what earlier runs left there (crash records
    /// included) and opens a session, but it installs no crash handler and no hang watchdog: start() does.
    CrashReportingClient(Options options, const QString &spoolFolder);
    /// Closes the client.
    ~CrashReportingClient();
    CrashReportingClient(const CrashReportingClient &) = delete;
    CrashReportingClient &operator=(const CrashReportingClient &) = delete;

    const Options &options() const;
    const QString &spoolFolder() const;
    bool isEnabled() const;

    /// Keeps the newest maxBreadcrumbs; a breadcrumb without a time is stamped now.
    void addBreadcrumb(Breadcrumb breadcrumb);
    QList<Breadcrumb> breadcrumbs() const;

    /// Stamps the event (identifier, time, breadcrumbs, user, release, distribution, environment where
    /// it has none) and hands it to the queue; answers its identifier, empty when the client is disabled.
    QString captureEvent(Event event);

    /// The user every later event and session carries; nothing for no user.
    void setUser(std::optional<User> user);
    std::optional<User> user() const;

    /// A structured log entry; dropped unless logs are enabled. Entries are sent in batches.
    void log(Level level, const QString &body, const QVariantMap &attributes = {});

    /// Writes the waiting log entries to the spool and starts sending. Does not wait.
    void flush();
    /// Ends the session as exited, writes what waits, removes the crash handler and the hang watchdog
    /// when this client installed them, and disables the client. Waits for the queue; idempotent.
    void close();

    /// Builds the process-wide client and, when it is enabled, installs the crash handler and the hang
    /// watchdog. A client started earlier is closed first. The client closes itself when the
    /// application quits.
    static std::shared_ptr<CrashReportingClient> start(Options options, const QString &spoolFolder);
    /// As above, with the options filled by configure.
    static std::shared_ptr<CrashReportingClient> start(
        const std::function<void(Options &)> &configure, const QString &spoolFolder);
    /// The process-wide client; nothing before start().
    static std::shared_ptr<CrashReportingClient> current();
    /// Closes and forgets the process-wide client.
    static void shutdown();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velmora
