#pragma once

#include "Platform/Keychain.h"

#include <QString>

#include <exception>
#include <string>

namespace velmora {

/// A sign-out that could not remove the credentials from the keychain: they may still be there, so
/// the sign-out must not be shown as done.
class SignOutError : public std::exception
{
public:
    explicit SignOutError(KeychainStatus status);

    KeychainStatus status() const { return m_status; }
    QString message() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    KeychainStatus m_status;
    std::string m_what;
};

} // namespace velmora
