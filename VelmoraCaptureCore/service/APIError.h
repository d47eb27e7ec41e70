#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace velmora {

/// The API client's failures, each with the sentence the user is shown (message(), also what()).
/// Equal when the same kind with equal payloads.
class APIError : public std::exception
{
public:
    enum class Kind {
        mfaRequired,
        server,
        upload,
        keychain,
        keychainUnreadable,
        invalidCredentials,
        mfaCodeRejected,
        notAuthenticated,
        unreachable,
        sessionExpired,
        signInChanged,
    };

    /// The answer asks for a verification code; token names the pending sign-in.
    static APIError mfaRequired(QString token);
    /// A failed answer with its HTTP status and the detail read from its body.
    static APIError server(int status, std::optional<QString> detail = std::nullopt);
    /// The file transfer answered status (0 when the answer was not HTTP).
    static APIError upload(int status);
    /// A sign-in token could not be written to the keychain.
    static APIError keychain(int32_t status);
    /// A sign-in token could not be read: the keychain gave no answer, or refused. Not a sign-out: the
    /// token may well be there, and the call is to be tried again.
    static APIError keychainUnreadable(int32_t status);
    static APIError invalidCredentials();
    static APIError mfaCodeRejected();
    static APIError notAuthenticated();
    static APIError unreachable();
    static APIError sessionExpired();
    /// The sign-in the call was made for has ended or been replaced (a sign-out, another sign-in, the
    /// service ending the session) before its answer came or its next step was sent: nothing more is sent
    /// for it, and its outcome no longer concerns whoever is signed in now.
    static APIError signInChanged();

    /// The server error for a failed answer: the detail of the JSON error bodies when there is one (an
    /// empty text included), else the body's first 300 bytes when they are non-empty UTF-8 text.
    static APIError serverError(int status, const QByteArray &body);

    /// A TransportError that means the service is out of reach becomes unreachable(); any other error is
    /// returned unchanged. For what sign-in, verification and token refresh throw while sending.
    static std::exception_ptr mapTransportError(std::exception_ptr error);

    /// Whether error is an APIError of kind.
    static bool isKind(const std::exception_ptr &error, Kind kind);

    Kind kind() const { return m_kind; }
    /// The verification token of mfaRequired; empty otherwise.
    const QString &token() const { return m_token; }
    /// The HTTP status of server and upload, the keychain status of keychain and keychainUnreadable; 0
    /// otherwise.
    int status() const { return m_status; }
    /// The detail of server.
    const std::optional<QString> &detail() const { return m_detail; }

    QString message() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const APIError &a, const APIError &b)
    {
        return a.m_kind == b.m_kind && a.m_token == b.m_token && a.m_status == b.m_status && a.m_detail == b.m_detail;
    }

private:
    APIError(Kind kind, QString token, int status, std::optional<QString> detail);

    Kind m_kind;
    QString m_token;
    int m_status = 0;
    std::optional<QString> m_detail;
    std::string m_what;
};

} // namespace velmora
