#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

/// The service's compiled-in addresses and the links built on them. Identifiers from the service are
/// outside input: each is percent-encoded completely into the one place it belongs, so that no
/// identifier can add a path segment, a query item or a fragment.
class ServiceLinks
{
public:
    /// The API base URL: https, the API host and the path "/api/v1", no trailing slash.
    static QUrl apiBaseURL();
    /// The web app's base URL: https and the host, no path.
    static QUrl webAppURL();

    /// The web app's page of one recording: <web app>/recordings?recording=<identifier>.
    static std::optional<QUrl> recordingWebURL(const QString &recordingID);
    /// <web app>/account
    static QUrl accountURL();
    /// <web app>/settings/notes
    static QUrl noteSettingsURL();

    /// base + "/recordings/" + the identifier as exactly one path segment ("a/../b" stays one segment);
    /// none for an empty identifier or a dot segment ("." or ".."), which name no recording.
    static std::optional<QUrl> recordingResourceURL(const QUrl &base, const QString &recordingID);

    /// base with path appended below its own path, "/" between them.
    static QUrl appendingPath(const QUrl &base, const QString &path);
};

} // namespace velmora
