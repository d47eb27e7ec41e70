/*
 * Formats the keychain status into the message once, keeping a std::string copy so what() returns
 * a lasting pointer.
 */
#include "VelmoraCaptureCore/service/SignOutError.h"

namespace velmora {

SignOutError::SignOutError(KeychainStatus status)
    : m_status(status)
    , m_what(message().toStdString())
{
}

QString SignOutError::message() const
{
    return QStringLiteral("Couldn't sign out: the credentials could not be removed from the keychain (status %1).")
        .arg(m_status);
}

} // namespace velmora
