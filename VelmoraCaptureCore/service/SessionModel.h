#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace velmora {

class AccountStatus;
class CallCoordinating;
class DeliveryCoordinator;
class RecentFeed;
class SessionAuthenticating;

/// The user's sign-in as the interface shows it: signed in or not, under which account, whether the
/// stored sign-in has been looked at, whether a verification code is wanted, and the message under the
/// sign-in form. Drives sign-in with an optional code, restores the stored sign-in at launch and signs
/// out, telling the call coordinator, the account status, the recent feed and delivery what they need
/// to know. Holds no credentials. GUI thread only; each property notifies only on a real change.
class SessionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(std::optional<QString> accountName READ accountName NOTIFY accountNameChanged)
    Q_PROPERTY(bool isRestored READ isRestored NOTIFY isRestoredChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(std::optional<QString> pendingMFAToken READ pendingMFAToken WRITE setPendingMFAToken NOTIFY
            pendingMFATokenChanged)
    Q_PROPERTY(std::optional<QString> signInError READ signInError WRITE setSignInError NOTIFY signInErrorChanged)
    Q_PROPERTY(std::optional<QString> pendingAccount READ pendingAccount NOTIFY pendingAccountChanged)

public:
    static inline const QString serverSignedOutMessage
        = QStringLiteral("You were signed out of Velmora. Sign in again to resume uploads.");

    /// Every collaborator outlives the model.
    SessionModel(SessionAuthenticating &auth, CallCoordinating &calls, AccountStatus &account, RecentFeed &recent,
        DeliveryCoordinator &delivery, QObject *parent = nullptr);

    bool isSignedIn() const { return m_isSignedIn; }
    const std::optional<QString> &accountName() const { return m_accountName; }
    bool isRestored() const { return m_isRestored; }
    bool isRestoring() const { return m_restoring.has_value(); }
    const std::optional<QString> &pendingMFAToken() const { return m_pendingMFAToken; }
    const std::optional<QString> &signInError() const { return m_signInError; }
    const std::optional<QString> &pendingAccount() const { return m_pendingAccount; }

    /// The sign-in view holds these two as bindings.
    void setPendingMFAToken(std::optional<QString> token);
    void setSignInError(std::optional<QString> message);

    /// Applies the stored sign-in once, read off the GUI thread; concurrent calls share one read. A result
    /// that arrives after a sign-in or sign-out is dropped.
    QCoro::Task<> restore();
    /// Never throws: a wanted code sets pendingMFAToken, other failures become signInError.
    QCoro::Task<> signIn(QString account, QString password);
    /// Answers the code step; does nothing without a pending code request.
    QCoro::Task<> verify(QString code);
    /// Removes the stored sign-in off the GUI thread, then shows the sign-out; a failed removal becomes
    /// signInError instead. Never throws.
    QCoro::Task<> signOut();
    /// The service rejected the stored sign-in: signs out, when signed in, and says why.
    QCoro::Task<> serverSignedOut();

signals:
    void isSignedInChanged();
    void accountNameChanged();
    void isRestoredChanged();
    void isRestoringChanged();
    void pendingMFATokenChanged();
    void signInErrorChanged();
    void pendingAccountChanged();

private:
    using Stored = std::pair<bool, std::optional<QString>>;

    QCoro::Task<> applySignedIn();
    void setSignedIn(bool signedIn);
    void setAccountName(std::optional<QString> name);
    void setRestored(bool restored);
    void setRestoring(std::optional<QFuture<Stored>> restoring);
    void setPendingAccount(std::optional<QString> account);

    SessionAuthenticating &m_auth;
    CallCoordinating &m_calls;
    AccountStatus &m_account;
    RecentFeed &m_recent;
    DeliveryCoordinator &m_delivery;

    bool m_isSignedIn = false;
    std::optional<QString> m_accountName;
    bool m_isRestored = false;
    std::optional<QFuture<Stored>> m_restoring;
    std::optional<QString> m_pendingMFAToken;
    std::optional<QString> m_signInError;
    std::optional<QString> m_pendingAccount;
};

} // namespace velmora
