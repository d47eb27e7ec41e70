/*
 * Scripted sign-in session: signIn and verify log their inputs, clear the error but keep the
 * pending-code flag, then answer() applies the scripted next Answer, after waiting for released()
 * while holdsAttempts is set. set() and setSignOutAtRisk emit changed() only when a value differs.
 */
#include "tools/screen-renderer/StandInSignInSession.h"

#include <QCoroSignal>

namespace velmora {

QCoro::Task<> StandInSignInSession::signIn(QString account, QString password)
{
    signIns.append({ account, password });
    set(m_codePending, std::nullopt);
    co_await answer();
}

QCoro::Task<> StandInSignInSession::verify(QString code)
{
    codes.append(code);
    set(m_codePending, std::nullopt);
    co_await answer();
}

// A code stays pending when next asks for one, or when one was already pending and next carries an
// error, so a failed verify keeps the form on its code step.
QCoro::Task<> StandInSignInSession::answer()
{
    if (holdsAttempts)
        co_await qCoro(this, &StandInSignInSession::released);
    set(next.asksForCode || (m_codePending && next.error), next.error);
}

void StandInSignInSession::useDifferentAccount()
{
    ++wayOuts;
    set(false, std::nullopt);
}

void StandInSignInSession::set(bool codePending, std::optional<QString> error)
{
    // Skips unchanged values so listeners see no spurious changed().
    if (codePending == m_codePending && error == m_error)
        return;
    m_codePending = codePending;
    m_error = std::move(error);
    emit changed();
}

void StandInSignInSession::setSignOutAtRisk(bool atRisk)
{
    if (atRisk == m_signOutAtRisk)
        return;
    m_signOutAtRisk = atRisk;
    emit changed();
}

void StandInSignInSession::release()
{
    emit released();
}

} // namespace velmora
