/*
 * Builds APIError values through named constructors, each fixing the kind and filling only the
 * payload that kind uses, and gives each kind its sentence for the user. The constructor renders
 * what() once from message(), so that text is fixed when the error is made. serverError turns a
 * failed answer's body into a detail, falling back to its raw leading bytes; isKind and
 * mapTransportError inspect an exception_ptr by rethrowing it and catching by type.
 */
#include "VelmoraCaptureCore/service/APIError.h"

#include "VelmoraCaptureCore/diagnostics/Redactor.h"
#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/TransportError.h"

#include <QStringDecoder>

namespace velmora {

namespace {

// The part of a non-JSON error page worth showing; longer pages are markup, not a reason.
constexpr qsizetype rawDetailBytes = 300;

// Returns none when any byte sequence in the view is not valid UTF-8.
std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    // Stateless, so a character cut at the end is an error rather than a pending state.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

// m_what is initialised last and is declared after the other members, so message() sees the kind,
// status and detail already set; reordering the member declarations would make it read unset
// fields.
APIError::APIError(Kind kind, QString token, int status, std::optional<QString> detail)
    : m_kind(kind)
    , m_token(std::move(token))
    , m_status(status)
    , m_detail(std::move(detail))
    , m_what(message().toStdString())
{
}

APIError APIError::mfaRequired(QString token)
{
    // Kinds without an HTTP or keychain status store 0, as status() documents.
    return APIError(Kind::mfaRequired, std::move(token), 0, std::nullopt);
}

APIError APIError::server(int status, std::optional<QString> detail)
{
    return APIError(Kind::server, {}, status, std::move(detail));
}

APIError APIError::upload(int status)
{
    return APIError(Kind::upload, {}, status, std::nullopt);
}

APIError APIError::keychain(int32_t status)
{
    return APIError(Kind::keychain, {}, status, std::nullopt);
}

APIError APIError::keychainUnreadable(int32_t status)
{
    return APIError(Kind::keychainUnreadable, {}, status, std::nullopt);
}

APIError APIError::invalidCredentials()
{
    return APIError(Kind::invalidCredentials, {}, 0, std::nullopt);
}

APIError APIError::mfaCodeRejected()
{
    return APIError(Kind::mfaCodeRejected, {}, 0, std::nullopt);
}

APIError APIError::notAuthenticated()
{
    return APIError(Kind::notAuthenticated, {}, 0, std::nullopt);
}

APIError APIError::unreachable()
{
    return APIError(Kind::unreachable, {}, 0, std::nullopt);
}

APIError APIError::sessionExpired()
{
    return APIError(Kind::sessionExpired, {}, 0, std::nullopt);
}

APIError APIError::signInChanged()
{
    return APIError(Kind::signInChanged, {}, 0, std::nullopt);
}

// A null pointer is never rethrown and gives false; an exception that is not an APIError also
// gives false.
bool APIError::isKind(const std::exception_ptr &error, Kind kind)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        return apiError.kind() == kind;
    } catch (...) {
    }
    return false;
}

// A JSON detail wins even when it is an empty text; message() then falls back to the status
// sentence. Otherwise at most the first 300 bytes are tried as text: an HTML page becomes the
// detail cut at 300 bytes, while a cut that splits a multi-byte character, any other invalid UTF-8
// or an empty body gives no detail.
APIError APIError::serverError(int status, const QByteArray &body)
{
    if (auto detail = API::errorDetail(body))
        return server(status, std::move(detail));
    auto raw = strictUtf8(QByteArrayView(body).first(std::min(rawDetailBytes, body.size())));
    if (!raw || raw->isEmpty())
        return server(status, std::nullopt);
    return server(status, std::move(raw));
}

// Only a TransportError that reports unreachable is replaced; other TransportErrors and every
// other exception go back as the same pointer.
std::exception_ptr APIError::mapTransportError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &transport) {
        if (transport.isUnreachable())
            return std::make_exception_ptr(unreachable());
    } catch (...) {
    }
    return error;
}

// Every sentence is built from the stored fields, so equal errors give equal text.
QString APIError::message() const
{
    switch (m_kind) {
    case Kind::mfaRequired:
        return QStringLiteral("A verification code is required.");
    case Kind::server:
        // The detail is the service's free text and is shown, stored and logged: scrub it like any
        // diagnostic. An empty detail says nothing, so it gets the sentence with the status.
        if (m_detail && !m_detail->isEmpty())
            return Redactor::scrubText(*m_detail);
        return QStringLiteral("Server error (%1).").arg(m_status);
    case Kind::upload:
        return QStringLiteral("Upload failed (%1).").arg(m_status);
    case Kind::keychain:
        return QStringLiteral("Signed in, but the credentials could not be saved to the keychain (status %1).")
            .arg(m_status);
    case Kind::keychainUnreadable:
        return QStringLiteral(
            "The sign-in couldn't be read from the keychain (status %1). Uploads will be tried again.")
            .arg(m_status);
    case Kind::invalidCredentials:
        return QStringLiteral("Email or password is incorrect.");
    case Kind::mfaCodeRejected:
        return QStringLiteral("That verification code wasn't accepted.");
    case Kind::notAuthenticated:
        return QStringLiteral("Sign in to upload recordings.");
    case Kind::unreachable:
        return QStringLiteral("Couldn't reach Velmora. Check your connection and try again.");
    case Kind::sessionExpired:
        return QStringLiteral("Your Velmora session has expired. Sign in again to upload recordings.");
    case Kind::signInChanged:
        return QStringLiteral("No longer signed in as the account that asked.");
    }
    // Reached only for a Kind value outside the enumerators.
    return {};
}

} // namespace velmora
