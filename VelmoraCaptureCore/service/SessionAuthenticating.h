#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class SignOutKeeper;

/// The API client as the session model sees it: the signed-in state, sign-in with an optional
/// verification code, and sign-out. Failures are APIError values, transport errors or decoding errors.
class SessionAuthenticating
{
public:
    /// The sign-in the keychain holds, as read at one time.
    struct StoredSignIn
    {
        /// False when the keychain gave no answer: whether a sign-in is stored is not known.
        bool isAnswered = true;
        bool isSignedIn = false;
        /// Read only when an access token is stored.
        std::optional<QString> accountName;
    };

    virtual ~SessionAuthenticating() = default;

    /// True exactly while an access token is stored. On the GUI thread both getters answer what is known
    /// without waiting on the keychain; elsewhere they may wait on it.
    virtual bool isSignedIn() const = 0;
    /// The e-mail address or user name given at sign-in.
    virtual std::optional<QString> accountName() const = 0;
    /// What reads the stored sign-in from the keychain: to be called off the GUI thread, as it waits on the
    /// keychain, and safe to call however long after this object is gone.
    virtual std::function<StoredSignIn()> storedSignInReader() const = 0;

    /// Throws APIError::mfaRequired with the verification token when the account wants a code.
    virtual QCoro::Task<void> signIn(QString emailOrUsername, QString password) = 0;
    virtual QCoro::Task<void> verifyMFA(QString token, QString code, QString account) = 0;
    /// Forgets the sign-in on this computer at once; tells the service nothing. The keychain's items are
    /// removed off the calling thread, and tried again until they are gone or a new sign-in replaces them;
    /// a removal still owed when the process ends is carried out first by the next launch, when the sign-in
    /// stored then is still that account's.
    virtual void signOut() = 0;
    /// Whether the last sign-out may not hold after a restart, told through its change signal.
    virtual const SignOutKeeper &signOutKeeper() const = 0;
};

} // namespace velmora
