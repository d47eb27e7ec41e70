#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora {

/// What the sign-in form reads of the session and the operations it calls, so that the form can be
/// drawn over stand-in values; SessionSignIn is the face of the application's session model.
class SignInSession : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// The service waits for a verification code for the sign-in in progress.
    virtual bool isCodePending() const = 0;
    /// The message of the last failed attempt, or why the service signed the user out.
    virtual std::optional<QString> signInError() const = 0;
    /// The last sign-out is not yet saved: a restart now may bring its sign-in back.
    virtual bool isSignOutAtRisk() const = 0;
    /// Never throw; outcomes arrive through changed().
    virtual QCoro::Task<> signIn(QString account, QString password) = 0;
    virtual QCoro::Task<> verify(QString code) = 0;
    /// Leaves the code step: forgets the pending verification and its error.
    virtual void useDifferentAccount() = 0;

signals:
    void changed();
};

} // namespace velmora
