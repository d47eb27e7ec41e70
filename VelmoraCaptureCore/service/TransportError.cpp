/*
 * Maps Qt network error codes to fixed user-facing texts and to the set of codes that count as the
 * service being out of reach. The constructor builds the what() string once from message(), so the
 * pointer what() returns stays valid as long as the exception does.
 */
#include "VelmoraCaptureCore/service/TransportError.h"

namespace velmora {

TransportError::TransportError(QNetworkReply::NetworkError code)
    : m_code(code)
    , m_what(message().toStdString())
{
}

const QSet<QNetworkReply::NetworkError> &TransportError::unreachableCodes()
{
    // Built once on first use; later calls return the same set.
    static const QSet<QNetworkReply::NetworkError> codes {
        QNetworkReply::TemporaryNetworkFailureError,
        QNetworkReply::NetworkSessionFailedError,
        QNetworkReply::UnknownNetworkError,
        QNetworkReply::RemoteHostClosedError,
        QNetworkReply::TimeoutError,
        QNetworkReply::HostNotFoundError,
        QNetworkReply::ConnectionRefusedError,
        QNetworkReply::SslHandshakeFailedError,
    };
    return codes;
}

QString TransportError::message() const
{
    // Cancellation, protocol failure, redirect and proxy codes get their own texts but are left
    // out of unreachableCodes(), so isUnreachable() is false for them.
    switch (m_code) {
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("The network is not available.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The network connection was lost.");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The request timed out.");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("The request was cancelled.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("The server could not be found.");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not connect to the server.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("A secure connection to the server could not be made.");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("The server answered before the whole file was sent.");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("The server redirected the request to an address it may not go to.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("The proxy server could not be used.");
    default:
        // Any other code gives a generic text carrying the code's numeric value.
        return QStringLiteral("The network request failed (error %1).").arg(int(m_code));
    }
}

} // namespace velmora
