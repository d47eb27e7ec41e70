#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

/// The address of a crash-reporting project, in the usual form
/// scheme://public-key[:secret]@host[:port][/path]/project-id. It names the envelope endpoint and carries
/// the key that authenticates what is sent there. Set at build time; never committed.
class CrashDSN
{
public:
    /// Nothing unless the text is an http or https URL with a host, a public key and a project id.
    static std::optional<CrashDSN> parse(const QString &text);

    const QString &publicKey() const { return m_publicKey; }
    const QString &projectID() const { return m_projectID; }
    /// scheme://host[:port][/path]/api/<project-id>/envelope/
    const QUrl &envelopeURL() const { return m_envelopeURL; }
    /// The address without the secret, as the envelope header carries it.
    QString publicText() const;

    static QByteArray authHeaderName();
    /// The authentication header's value for a client named clientName ("name/version").
    QByteArray authHeaderValue(const QString &clientName) const;

private:
    QUrl m_url;
    QString m_publicKey;
    QString m_secretKey;
    QString m_projectID;
    QUrl m_envelopeURL;
};

} // namespace velmora
