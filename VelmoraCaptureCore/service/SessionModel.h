#pragma once

#include "Platform/Async.h"
#include "VelmoraCaptureCore/service/SessionAuthenticating.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora {

class AccountStatus;
class CallCoordinating;
class DeliveryCoordinator;
class RecentFeed;

/// The user's sign-in as the interface shows it: signed in or not, under which account, whether the
/// stored sign-in has been looked at, whether a verification code is wanted, the message under the
/// sign-in form, and whether the last sign-out may not hold after a restart. Drives sign-in with an optional code,
/// restores the stored sign-in at launch and signs out, telling the call coordinator, the account status, the recent
/// feed and delivery what they need to know. Holds no credentials. GUI thread only; each property notifies only on a
/// real change.
///
/// A keychain that gives no answer leaves the session signed out: its sign-in is read again, off the GUI
/// thread, until the keychain answers, and applied then unless a sign-in or sign-out came first.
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
    Q_PROPERTY(bool isSignOutAtRisk READ isSignOutAtRisk NOTIFY isSignOutAtRiskChanged)

public:
    static inline const QString serverSignedOutMessage
        = QStringLiteral("You were signed out of Velmora. Sign in again to resume uploads.");

    /// Every collaborator outlives the model.
    SessionModel(SessionAuthenticating &auth, CallCoordinating &calls, AccountStatus &account, RecentFeed &recent,
        DeliveryCoordinator &delivery, QObject *parent = nullptr);
    ~SessionModel() override;

    bool isSignedIn() const { return m_isSignedIn; }
    const std::optional<QString> &accountName() const { return m_accountName; }
    bool isRestored() const { return m_isRestored; }
    bool isRestoring() const { return m_restoring.has_value(); }
    const std::optional<QString> &pendingMFAToken() const { return m_pendingMFAToken; }
    const std::optional<QString> &signInError() const { return m_signInError; }
    const std::optional<QString> &pendingAccount() const { return m_pendingAccount; }
    /// The last sign-out is neither written down nor carried out by the keychain yet: a restart now may
    /// bring its sign-in back.
    bool isSignOutAtRisk() const;

    /// The sign-in view holds these two as bindings.
    void setPendingMFAToken(std::optional<QString> token);
    void setSignInError(std::optional<QString> message);

    /// Applies the stored sign-in once, read off the GUI thread; concurrent calls share one read. A result
    /// that arrives after a sign-in or sign-out is dropped. A stored token without its account is a sign-in
    /// left half removed: it is removed, and the session is signed out.
    QCoro::Task<> restore();
    /// Never throws: a wanted code sets pendingMFAToken, other failures become signInError.
    QCoro::Task<> signIn(QString account, QString password);
    /// Answers the code step; does nothing without a pending code request.
    QCoro::Task<> verify(QString code);
    /// Signs out at once; the client removes the stored sign-in behind it.
    void signOut();
    /// The service rejected the stored sign-in: signs out, when signed in, and says why.
    void serverSignedOut();

    /// The wait between reads of a keychain that gave no answer.
    static constexpr std::chrono::milliseconds defaultUnansweredRetry { 5000 };
    /// For tests.
    void setUnansweredRetry(std::chrono::milliseconds wait) { m_unansweredRetry = wait; }

signals:
    void isSignedInChanged();
    void accountNameChanged();
    void isRestoredChanged();
    void isRestoringChanged();
    void pendingMFATokenChanged();
    void signInErrorChanged();
    void pendingAccountChanged();
    void isSignOutAtRiskChanged();

private:
    using Stored = SessionAuthenticating::StoredSignIn;

    /// The stored sign-in read on a pool thread.
    QFuture<Stored> readStored();
    /// Applies a read that answered; answers false when it found a sign-in left half removed.
    bool applyStored(const Stored &stored);
    /// Reads the stored sign-in again until the keychain answers, then applies it with all that a sign-in
    /// brings, unless the token was cancelled first.
    static QCoro::Task<> rereadUntilAnswered(QPointer<SessionModel> self, CancellationToken token);
    void stopRereading();
    QCoro::Task<> applySignedIn(std::optional<QString> account);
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

    std::chrono::milliseconds m_unansweredRetry = defaultUnansweredRetry;
    std::optional<CancellationToken> m_rereading;
};

} // namespace velmora
