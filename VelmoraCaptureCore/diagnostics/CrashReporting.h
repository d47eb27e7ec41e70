#pragma once

#include "Platform/CrashReport.h"
#include "Platform/CrashReportingClient.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace velmora {

/// The application's side of the crash and error reporting client: the options it starts with, the
/// anonymous install identifier as its user, the before-send callbacks that scrub every event and log
/// entry (crashes and hangs included) with the Redactor, and milestones, the breadcrumbs with which every
/// part of the application traces a step of its work.
class CrashReporting
{
public:
    /// Where reports wait to be sent: $XDG_DATA_HOME/VelmoraCapture/CrashReports.
    static QString spoolFolder();

    /// Sets the client's options: the build's reporting address, the release and distribution, no
    /// personal data, no automatic HTTP capture, sessions and hang tracking on with a 2 s hang, no
    /// traces, 50 breadcrumbs, structured logs on, the two scrubbing callbacks, "production".
    static void configure(CrashReportingClient::Options &options);
    /// Starts the process-wide client with configure(), spooling to spoolFolder(). Call first of all.
    static void start();

    /// Where the install identifier is kept: the keychain item "install-id". The application wires it
    /// to its keychain store.
    struct InstallIdentifierStore
    {
        struct Reading
        {
            /// Whether the keychain said what it holds (an item, or that there is none).
            bool answered = false;
            std::optional<QString> identifier;
        };
        std::function<Reading()> read;
        /// The result is not looked at: an identifier that could not be kept still serves this run.
        std::function<void(const QString &)> write;
    };

    /// Sets the client's user to the install identifier, creating it (an upper-case UUID) when the
    /// keychain holds none. Without an answer from the keychain the client stays without a user: the
    /// identifier is never kept anywhere else. Does nothing while the client is disabled. Blocks on the
    /// keychain: call it off the GUI thread.
    static void identifyInstall(const InstallIdentifierStore &store, CrashReportingClient &client);
    /// identifyInstall() for the process-wide client, on a thread of the global pool; not awaited.
    static void identifyInstallInBackground(InstallIdentifierStore store);

    /// Keeps only the user's identifier, drops the HTTP request, and scrubs the message, exception
    /// values, breadcrumbs, extras and tags. Never drops an event.
    static CrashReport::Event scrubEvent(CrashReport::Event event);
    /// Scrubs the body and every text attribute. Never drops an entry.
    static CrashReport::LogEntry scrubLog(CrashReport::LogEntry entry);
    /// A text as Redactor::scrubMetadata judges it under key; numbers and Booleans unchanged; lists and
    /// maps element by element (a map's entries under their own keys); anything else "[REDACTED]".
    static QVariant scrubValue(const QString &key, const QVariant &value);
    /// scheme://host, and the path too for the service's own API host; "[REDACTED]" when the text is
    /// not a URL with a scheme and a host.
    static QString breadcrumbURL(const QString &url);

    /// While the client is enabled: one info breadcrumb in category with the scrubbed message and data,
    /// and one info log entry with the same. Otherwise nothing. Any thread.
    static void milestone(const QString &category, const QString &message, const QMap<QString, QString> &data = {});
};

} // namespace velmora
