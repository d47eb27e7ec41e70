#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace velmora {

/// The API client as the session model sees it: the signed-in state, sign-in with an optional
/// verification code, and sign-out. Failures are APIError values, transport errors or decoding errors.
class SessionAuthenticating
{
public:
    virtual ~SessionAuthenticating() = default;

    /// True exactly while an access token is stored. On the GUI thread both getters answer what is known
    /// without waiting on the keychain; elsewhere they may wait on it.
    virtual bool isSignedIn() const = 0;
    /// The e-mail address or user name given at sign-in.
    virtual std::optional<QString> accountName() const = 0;

    /// Throws APIError::mfaRequired with the verification token when the account wants a code.
    virtual QCoro::Task<void> signIn(QString emailOrUsername, QString password) = 0;
    virtual QCoro::Task<void> verifyMFA(QString token, QString code, QString account) = 0;
    /// Forgets the sign-in on this computer, off the calling thread; tells the service nothing. Throws
    /// SignOutError when the keychain could not remove the credentials, so that a failed sign-out is not
    /// shown as done.
    virtual QCoro::Task<void> signOut() = 0;
};

} // namespace velmora
