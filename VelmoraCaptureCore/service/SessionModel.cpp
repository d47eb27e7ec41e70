#include "VelmoraCaptureCore/service/SessionModel.h"

#include "Platform/Observable.h"
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/CallCoordinating.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/ErrorDescription.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionAuthenticating.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace velmora {

SessionModel::SessionModel(SessionAuthenticating &auth, CallCoordinating &calls, AccountStatus &account,
    RecentFeed &recent, DeliveryCoordinator &delivery, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_calls(calls)
    , m_account(account)
    , m_recent(recent)
    , m_delivery(delivery)
{
}

QCoro::Task<> SessionModel::restore()
{
    if (m_isRestored)
        co_return;
    if (!m_restoring) {
        // The two reads may wait on the keychain, so they run on a pool thread.
        auto promise = std::make_shared<QPromise<Stored>>();
        promise->start();
        setRestoring(promise->future());
        QThreadPool::globalInstance()->start(
            [promise, &auth = m_auth] {
                promise->addResult(Stored { auth.isSignedIn(), auth.accountName() });
                promise->finish();
            },
            QThread::HighPriority);
    }
    const QFuture<Stored> restoring = *m_restoring;
    QPointer<SessionModel> self(this);
    const Stored stored = co_await restoring;
    if (!self)
        co_return;
    setRestoring(std::nullopt);
    if (m_isRestored)
        co_return;
    setSignedIn(stored.first);
    setAccountName(stored.second);
    setRestored(true);
    if (stored.first)
        m_calls.reevaluate();
}

QCoro::Task<> SessionModel::signIn(QString account, QString password)
{
    setSignInError(std::nullopt);
    setPendingAccount(account);
    QPointer<SessionModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_auth.signIn(account, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        co_await applySignedIn();
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        if (error.kind() == APIError::Kind::mfaRequired) {
            setPendingMFAToken(error.token());
            co_return;
        }
    } catch (...) {
    }
    setSignInError(errorDescription(failure));
}

QCoro::Task<> SessionModel::verify(QString code)
{
    if (!m_pendingMFAToken || !m_pendingAccount)
        co_return;
    setSignInError(std::nullopt);
    const QString token = *m_pendingMFAToken;
    const QString account = *m_pendingAccount;
    QPointer<SessionModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_auth.verifyMFA(token, code, account);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setSignInError(errorDescription(failure));
        co_return;
    }
    setPendingMFAToken(std::nullopt);
    co_await applySignedIn();
}

QCoro::Task<> SessionModel::applySignedIn()
{
    setSignedIn(true);
    setAccountName(m_auth.accountName());
    setRestored(true);
    m_calls.reevaluate();
    QPointer<SessionModel> self(this);
    co_await m_account.refresh();
    if (!self)
        co_return;
    m_recent.rebuild(m_delivery.store().all());
    co_await m_delivery.sweep();
}

QCoro::Task<> SessionModel::signOut()
{
    QPointer<SessionModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> signingOut = m_auth.signOut();
        co_await signingOut;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The credentials are still stored: showing a sign-out would be untrue.
        setSignInError(errorDescription(failure));
        co_return;
    }
    setSignedIn(false);
    setAccountName(std::nullopt);
    setRestored(true);
    setPendingMFAToken(std::nullopt);
    m_calls.reset();
    m_account.resetForSignOut();
    m_recent.rebuild(m_delivery.store().all());
}

QCoro::Task<> SessionModel::serverSignedOut()
{
    if (!m_isSignedIn)
        co_return;
    QPointer<SessionModel> self(this);
    QCoro::Task<> signingOut = signOut();
    co_await signingOut;
    if (!self || m_isSignedIn)
        co_return;
    setSignInError(serverSignedOutMessage);
    CrashReporting::milestone(QStringLiteral("session"), QStringLiteral("Signed out by server"));
}

void SessionModel::setPendingMFAToken(std::optional<QString> token)
{
    assignIfChanged(m_pendingMFAToken, std::move(token), [this] { emit pendingMFATokenChanged(); });
}

void SessionModel::setSignInError(std::optional<QString> message)
{
    assignIfChanged(m_signInError, std::move(message), [this] { emit signInErrorChanged(); });
}

void SessionModel::setSignedIn(bool signedIn)
{
    assignIfChanged(m_isSignedIn, signedIn, [this] { emit isSignedInChanged(); });
}

void SessionModel::setAccountName(std::optional<QString> name)
{
    assignIfChanged(m_accountName, std::move(name), [this] { emit accountNameChanged(); });
}

void SessionModel::setRestored(bool restored)
{
    assignIfChanged(m_isRestored, restored, [this] { emit isRestoredChanged(); });
}

void SessionModel::setRestoring(std::optional<QFuture<Stored>> restoring)
{
    const bool wasRestoring = m_restoring.has_value();
    m_restoring = std::move(restoring);
    if (wasRestoring != m_restoring.has_value())
        emit isRestoringChanged();
}

void SessionModel::setPendingAccount(std::optional<QString> account)
{
    assignIfChanged(m_pendingAccount, std::move(account), [this] { emit pendingAccountChanged(); });
}

} // namespace velmora
