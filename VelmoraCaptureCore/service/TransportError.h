#pragma once

#include <QNetworkReply>
#include <QSet>
#include <QString>

#include <exception>
#include <string>

namespace velmora {

/// A request that failed below HTTP: no answer, or an answer that could not be received. Its
/// description is built from the failure's kind alone, never from the network stack's error string,
/// which can carry the request's URL and with it a signed upload URL's credentials.
class TransportError : public std::exception
{
public:
    explicit TransportError(QNetworkReply::NetworkError code);

    QNetworkReply::NetworkError code() const { return m_code; }
    /// Whether the failure means the service is out of reach (see unreachableCodes()).
    bool isUnreachable() const { return unreachableCodes().contains(m_code); }

    QString message() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    /// The failures that mean the service is out of reach: no network (a session or temporary network
    /// failure, or a socket error Qt cannot name, such as an unreachable network), the connection lost,
    /// a time-out, a host name that does not resolve, a refused connection, and a failed TLS handshake.
    static const QSet<QNetworkReply::NetworkError> &unreachableCodes();

    friend bool operator==(const TransportError &a, const TransportError &b) { return a.m_code == b.m_code; }

private:
    QNetworkReply::NetworkError m_code;
    std::string m_what;
};

} // namespace velmora
