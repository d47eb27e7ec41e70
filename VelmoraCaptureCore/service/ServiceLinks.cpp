/*
 * Builds the service's URLs from the compiled-in base addresses. appendingPath places a path below
 * a base's own path with exactly one slash between them. The recording links percent-encode the
 * identifier completely before placing it, and return none when Qt judges the result invalid.
 */
#include "VelmoraCaptureCore/service/ServiceLinks.h"

#include "Platform/BundleInfo.h"

namespace velmora {

QUrl ServiceLinks::apiBaseURL()
{
    return QUrl(BundleInfo::apiBaseURL());
}

QUrl ServiceLinks::webAppURL()
{
    return QUrl(BundleInfo::webAppURL());
}

QUrl ServiceLinks::appendingPath(const QUrl &base, const QString &path)
{
    QUrl url = base;
    // Read encoded and set in strict mode so existing escapes stay escapes; base path "/api/v1"
    // plus "recordings/x" gives "/api/v1/recordings/x", and an empty base path gives
    // "/recordings/x".
    QString joined = base.path(QUrl::FullyEncoded);
    if (!joined.endsWith(u'/'))
        joined += u'/';
    joined += path;
    url.setPath(joined, QUrl::StrictMode);
    return url;
}

std::optional<QUrl> ServiceLinks::recordingWebURL(const QString &recordingID)
{
    QUrl url = appendingPath(webAppURL(), QStringLiteral("recordings"));
    // Everything outside the unreserved set is encoded, "&", "=", "+", "#" and "/" included, so the
    // identifier reads back whole as the one query value.
    url.setQuery(
        QStringLiteral("recording=") + QString::fromLatin1(QUrl::toPercentEncoding(recordingID)), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QUrl ServiceLinks::accountURL()
{
    return appendingPath(webAppURL(), QStringLiteral("account"));
}

QUrl ServiceLinks::noteSettingsURL()
{
    return appendingPath(webAppURL(), QStringLiteral("settings/notes"));
}

std::optional<QUrl> ServiceLinks::recordingResourceURL(const QUrl &base, const QString &recordingID)
{
    // Checked before encoding because dots are unreserved and pass through unchanged, so "." or
    // ".." would become a dot segment.
    if (recordingID.isEmpty() || recordingID == u"." || recordingID == u"..")
        return std::nullopt;
    QUrl url = appendingPath(
        base, QStringLiteral("recordings/") + QString::fromLatin1(QUrl::toPercentEncoding(recordingID)));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace velmora
