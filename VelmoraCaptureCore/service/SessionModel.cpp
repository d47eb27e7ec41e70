/*
 * Keeps the interface's view of the sign-in in step with the authenticating client, and tells the
 * call coordinator, account status, recent feed and delivery of each change. restore() reads the
 * keychain on a pool thread through readStored() and applies the result. Callers that arrive while
 * the read is pending share it through m_restoring. An unanswered read starts
 * rereadUntilAnswered(), which stopRereading() cancels when a sign-in or sign-out comes first.
 * signIn() and verify() end in applySignedIn(), while signOut() resets every collaborator. After
 * each await a coroutine checks a QPointer, since the model may be destroyed while it waits.
 */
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
#include "VelmoraCaptureCore/service/SignOutKeeper.h"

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
    // Forwards the keeper's signal as this model's own, so isSignOutAtRisk notifies without
    // holding a copy of the state here.
    connect(&auth.signOutKeeper(), &SignOutKeeper::isAtRiskChanged, this, &SessionModel::isSignOutAtRiskChanged);
}

SessionModel::~SessionModel()
{
    // Cancels any reread still pending.
    stopRereading();
}

bool SessionModel::isSignOutAtRisk() const
{
    return m_auth.signOutKeeper().isAtRisk();
}

QFuture<SessionModel::Stored> SessionModel::readStored()
{
    // The reads may wait on the keychain, so they run on a pool thread.
    auto promise = std::make_shared<QPromise<Stored>>();
    promise->start();
    // Only the reader is captured, not the model, so the pool thread never touches this object.
    // The shared promise lives until the task finishes it.
    QThreadPool::globalInstance()->start(
        [promise, read = m_auth.storedSignInReader()] {
            promise->addResult(read());
            promise->finish();
        },
        QThread::HighPriority);
    return promise->future();
}

QCoro::Task<> SessionModel::restore()
{
    // A sign-in or sign-out also sets isRestored, so after either a later restore() does nothing.
    if (m_isRestored)
        co_return;
    if (!m_restoring)
        setRestoring(readStored());
    // Copied because setRestoring(std::nullopt) below clears m_restoring while other sharers of
    // this read may still await it.
    const QFuture<Stored> restoring = *m_restoring;
    QPointer<SessionModel> self(this);
    const Stored stored = co_await restoring;
    if (!self)
        co_return;
    setRestoring(std::nullopt);
    // Another sharer of this read, or a sign-in or sign-out made during it, has already applied a
    // result, so this one is dropped.
    if (m_isRestored)
        co_return;
    if (applyStored(stored))
        m_calls.reevaluate();
    // The read was applied even when unanswered; the reread then runs on a token that
    // stopRereading() can cancel.
    if (!stored.isAnswered) {
        m_rereading.emplace();
        // Not awaited: it ends by itself once the keychain answers or the session changes.
        QCoro::Task<> rereading = rereadUntilAnswered(self, *m_rereading);
    }
}

bool SessionModel::applyStored(const Stored &stored)
{
    // Example: isSignedIn true with no accountName gives signedIn false, so the token is removed
    // and the session stays signed out.
    const bool signedIn = stored.isSignedIn && stored.accountName;
    if (stored.isSignedIn && !signedIn) {
        // A token without its account is what a removal cut short leaves behind: it could own no visit,
        // and the account view could not sign it out.
        m_auth.signOut();
    }
    setSignedIn(signedIn);
    setAccountName(signedIn ? stored.accountName : std::nullopt);
    setRestored(true);
    return signedIn;
}

QCoro::Task<> SessionModel::rereadUntilAnswered(QPointer<SessionModel> self, CancellationToken token)
{
    // While the keychain gives no answer the session stays signed out: a sign-in it may hold is not known,
    // and no visit may be recorded without its account.
    while (self && !token.isCancelled()) {
        // Read on each pass, so setUnansweredRetry() takes effect at the next wait.
        const std::chrono::milliseconds wait = self->m_unansweredRetry;
        if (!co_await sleepFor(wait, token) || !self)
            co_return;
        const QFuture<Stored> reading = self->readStored();
        const Stored stored = co_await reading;
        // Checked after the read too: a sign-in made during it must not be overwritten.
        if (!self || token.isCancelled())
            co_return;
        if (!stored.isAnswered)
            continue;
        // Cleared before applying, so that the stopRereading() inside applySignedIn() finds
        // nothing to cancel.
        self->m_rereading.reset();
        // A full sign-in goes through applySignedIn() so the account refresh, feed rebuild and
        // sweep happen as after signIn().
        if (stored.isSignedIn && stored.accountName)
            co_await self->applySignedIn(stored.accountName);
        else
            self->applyStored(stored);
        co_return;
    }
}

void SessionModel::stopRereading()
{
    if (m_rereading)
        m_rereading->cancel();
    m_rereading.reset();
}

QCoro::Task<> SessionModel::signIn(QString account, QString password)
{
    setSignInError(std::nullopt);
    // Kept so that verify() can pass the account with the code.
    setPendingAccount(account);
    QPointer<SessionModel> self(this);
    // The failure is held so that self is checked before any member is touched.
    std::exception_ptr failure;
    try {
        co_await m_auth.signIn(account, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        co_await applySignedIn(m_auth.accountName());
        co_return;
    }
    try {
        // Rethrown only to sort the failure by type: a wanted code sets the token and leaves no
        // error, and anything else falls through to the message.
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
    // The pending token is kept on failure, so another code can be tried.
    if (failure) {
        setSignInError(errorDescription(failure));
        co_return;
    }
    setPendingMFAToken(std::nullopt);
    co_await applySignedIn(m_auth.accountName());
}

QCoro::Task<> SessionModel::applySignedIn(std::optional<QString> account)
{
    stopRereading();
    setSignedIn(true);
    setAccountName(std::move(account));
    // Marks the session restored so that a restore() read still pending is dropped at its check.
    setRestored(true);
    m_calls.reevaluate();
    QPointer<SessionModel> self(this);
    co_await m_account.refresh();
    if (!self)
        co_return;
    m_recent.rebuild(m_delivery.store().all());
    co_await m_delivery.sweep();
}

void SessionModel::signOut()
{
    stopRereading();
    // Removes the stored sign-in through the client.
    m_auth.signOut();
    setSignedIn(false);
    setAccountName(std::nullopt);
    setRestored(true);
    setPendingMFAToken(std::nullopt);
    m_calls.reset();
    m_account.resetForSignOut();
    m_recent.rebuild(m_delivery.store().all());
}

void SessionModel::serverSignedOut()
{
    // A second rejection while already signed out changes nothing: no new message and no second
    // milestone.
    if (!m_isSignedIn)
        return;
    signOut();
    // Set after signOut(), which leaves signInError untouched, so the message stays shown.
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
    // Notifies only when a read starts or ends, not when one future replaces another.
    if (wasRestoring != m_restoring.has_value())
        emit isRestoringChanged();
}

void SessionModel::setPendingAccount(std::optional<QString> account)
{
    assignIfChanged(m_pendingAccount, std::move(account), [this] { emit pendingAccountChanged(); });
}

} // namespace velmora
