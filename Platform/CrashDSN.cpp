#include "Platform/CrashDSN.h"

#include <QRegularExpression>

namespace velmora {

std::optional<CrashDSN> CrashDSN::parse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty() || url.userName().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;

    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    static const QRegularExpression projectPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (slash < 0 || !projectPattern.match(project).hasMatch())
        return std::nullopt;

    CrashDSN dsn;
    dsn.m_url = url;
    dsn.m_publicKey = url.userName();
    dsn.m_secretKey = url.password();
    dsn.m_projectID = project;
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    dsn.m_envelopeURL = endpoint;
    return dsn;
}

QString CrashDSN::publicText() const
{
    QUrl url = m_url;
    url.setPassword(QString());
    return url.toString(QUrl::FullyEncoded);
}

// The names below are the wire protocol's own: the envelope endpoints of self-hosted crash services
// authenticate by them.
QByteArray CrashDSN::authHeaderName()
{
    return QByteArrayLiteral("X-Sentry-Auth");
}

QByteArray CrashDSN::authHeaderValue(const QString &clientName) const
{
    QByteArray value = QByteArrayLiteral("Sentry sentry_version=7, sentry_client=") + clientName.toUtf8()
        + QByteArrayLiteral(", sentry_key=") + m_publicKey.toUtf8();
    if (!m_secretKey.isEmpty())
        value += QByteArrayLiteral(", sentry_secret=") + m_secretKey.toUtf8();
    return value;
}

} // namespace velmora
