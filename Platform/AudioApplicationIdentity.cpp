/*
 * Names the application behind a PulseAudio stream from the properties the stream declares. Two
 * fixed tables map declared application ids and process binary names to reverse-DNS identifiers.
 * translate tries the id keys in order, then the binary name. identifier falls back to the
 * stream's own raw, trimmed values when translate finds nothing. processID parses the declared
 * process id. Every lookup goes through property, so a missing key and a blank value are treated
 * the same.
 */
#include "Platform/AudioApplicationIdentity.h"

#include <QHash>

namespace velmora {

namespace {

// Declared application ids (Flatpak ids among them) of the known applications.
const QHash<QString, QString> &applicationIDs()
{
    // The table is built once, on the first call. Some entries map an id to itself, so that id
    // still counts as known to translate.
    static const QHash<QString, QString> table {
        { QStringLiteral("us.zoom.Zoom"), QStringLiteral("us.zoom.xos") },
        { QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"), QStringLiteral("com.microsoft.teams2") },
        { QStringLiteral("com.google.Chrome"), QStringLiteral("com.google.Chrome") },
        { QStringLiteral("org.mozilla.firefox"), QStringLiteral("org.mozilla.firefox") },
        { QStringLiteral("com.microsoft.Edge"), QStringLiteral("com.microsoft.edgemac") },
        { QStringLiteral("com.brave.Browser"), QStringLiteral("com.brave.Browser") },
        { QStringLiteral("com.slack.Slack"), QStringLiteral("com.tinyspeck.slackmacgap") },
        { QStringLiteral("com.discordapp.Discord"), QStringLiteral("com.hnc.Discord") },
        { QStringLiteral("com.spotify.Client"), QStringLiteral("com.spotify.client") },
        { QStringLiteral("co.velmora.VelmoraCapture"), QStringLiteral("co.velmora.VelmoraCapture") },
    };
    return table;
}

// Process binary names of the known applications' Linux builds.
const QHash<QString, QString> &binaries()
{
    // Lookups match exactly and are case-sensitive, which is why a name spelled with and without a
    // capital needs two keys.
    static const QHash<QString, QString> table {
        { QStringLiteral("zoom"), QStringLiteral("us.zoom.xos") },
        { QStringLiteral("zoom.real"), QStringLiteral("us.zoom.xos") },
        { QStringLiteral("teams"), QStringLiteral("com.microsoft.teams") },
        { QStringLiteral("teams-for-linux"), QStringLiteral("com.microsoft.teams2") },
        { QStringLiteral("teams-insiders"), QStringLiteral("com.microsoft.teams") },
        { QStringLiteral("CiscoCollabHost"), QStringLiteral("com.cisco.webexmeetingsapp") },
        { QStringLiteral("webex"), QStringLiteral("com.cisco.webexmeetingsapp") },
        { QStringLiteral("chrome"), QStringLiteral("com.google.Chrome") },
        { QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome") },
        { QStringLiteral("google-chrome-stable"), QStringLiteral("com.google.Chrome") },
        { QStringLiteral("firefox"), QStringLiteral("org.mozilla.firefox") },
        { QStringLiteral("firefox-esr"), QStringLiteral("org.mozilla.firefox") },
        { QStringLiteral("firefox-bin"), QStringLiteral("org.mozilla.firefox") },
        { QStringLiteral("msedge"), QStringLiteral("com.microsoft.edgemac") },
        { QStringLiteral("microsoft-edge"), QStringLiteral("com.microsoft.edgemac") },
        { QStringLiteral("microsoft-edge-stable"), QStringLiteral("com.microsoft.edgemac") },
        { QStringLiteral("brave"), QStringLiteral("com.brave.Browser") },
        { QStringLiteral("brave-browser"), QStringLiteral("com.brave.Browser") },
        { QStringLiteral("brave-browser-stable"), QStringLiteral("com.brave.Browser") },
        { QStringLiteral("slack"), QStringLiteral("com.tinyspeck.slackmacgap") },
        { QStringLiteral("Discord"), QStringLiteral("com.hnc.Discord") },
        { QStringLiteral("discord"), QStringLiteral("com.hnc.Discord") },
        { QStringLiteral("spotify"), QStringLiteral("com.spotify.client") },
    };
    return table;
}

// The result is trimmed, so a property holding only whitespace reads as empty, just like an absent
// one.
QString property(const PulseProperties &properties, const char *key)
{
    const auto it = properties.find(QString::fromLatin1(key));
    return it == properties.end() ? QString() : it->second.trimmed();
}

// Application ids first: a sandboxed process's binary name says less than the id its sandbox gives it.
constexpr const char *applicationIDKeys[] = { "application.id", "pipewire.access.portal.app_id" };

} // namespace

QString AudioApplicationIdentity::translate(const PulseProperties &properties)
{
    // QHash::value returns an empty QString for a missing key. An id that is present but unknown
    // therefore falls through to the next key, and then to the binary name.
    for (const char *key : applicationIDKeys)
        if (const QString known = applicationIDs().value(property(properties, key)); !known.isEmpty())
            return known;
    return binaries().value(property(properties, "application.process.binary"));
}

// For example, with no id properties and binary "zoom.real", translate answers from the table.
// With binary "foo", which is not in the table, and no ids, the result is "foo" itself.
QString AudioApplicationIdentity::identifier(const PulseProperties &properties)
{
    if (QString known = translate(properties); !known.isEmpty())
        return known;
    // Within the fallback, an untranslated application id still wins over a binary name, and
    // application.name is tried last.
    for (const char *key :
        { "application.id", "pipewire.access.portal.app_id", "application.process.binary", "application.name" })
        if (QString value = property(properties, key); !value.isEmpty())
            return value;
    return {};
}

std::optional<qint64> AudioApplicationIdentity::processID(const PulseProperties &properties)
{
    bool ok = false;
    // The value "abc" sets ok to false, and "0" or "-5" fail the positive check; both give
    // nullopt.
    const qint64 pid = property(properties, "application.process.id").toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace velmora
