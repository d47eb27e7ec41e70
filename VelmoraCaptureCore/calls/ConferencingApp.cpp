/*
 * Holds the fixed table from application identifier to conferencing application, built once on
 * first use, and answers exact look-ups in it.
 */
#include "VelmoraCaptureCore/calls/ConferencingApp.h"

namespace velmora {

const QHash<QString, ConferencingApp> &ConferencingApp::byBundleID()
{
    // A function-local static is built once, on first call, and the language makes that first
    // build thread-safe.
    static const QHash<QString, ConferencingApp> table = [] {
        const struct
        {
            const char *name;
            bool isBrowser;
            std::initializer_list<const char *> identifiers;
        } rows[] = {
            { "Zoom", false, { "us.zoom.xos" } },
            { "Microsoft Teams", false, { "com.microsoft.teams", "com.microsoft.teams2" } },
            { "Webex", false, { "com.cisco.webexmeetingsapp", "com.webex.meetingmanager" } },
            { "FaceTime", false, { "com.apple.FaceTime", "com.apple.avconferenced" } },
            { "Safari", true, { "com.apple.Safari", "com.apple.WebKit.GPU" } },
            { "Chrome", true, { "com.google.Chrome", "com.google.Chrome.helper" } },
            { "Edge", true, { "com.microsoft.edgemac", "com.microsoft.edgemac.helper" } },
            { "Firefox", true, { "org.mozilla.firefox", "org.mozilla.plugincontainer" } },
            { "Brave", true, { "com.brave.Browser", "com.brave.Browser.helper" } },
        };
        QHash<QString, ConferencingApp> result;
        for (const auto &row : rows)
            for (const char *identifier : row.identifiers)
                result.insert(QString::fromLatin1(identifier), { QString::fromLatin1(row.name), row.isBrowser });
        return result;
    }();
    return table;
}

std::optional<ConferencingApp> ConferencingApp::forBundleID(const QString &bundleID)
{
    const auto found = byBundleID().constFind(bundleID);
    // An identifier that is not in the table gives no application.
    if (found == byBundleID().constEnd())
        return std::nullopt;
    return *found;
}

} // namespace velmora
