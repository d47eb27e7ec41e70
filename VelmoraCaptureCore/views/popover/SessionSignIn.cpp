/*
 * Adapts SessionModel to the SignInSession interface the form reads. Each query and operation
 * forwards straight to the model, and three of the model's change signals are merged into the
 * single changed() signal. The model is held by reference, so it must outlive this object.
 */
#include "VelmoraCaptureCore/views/popover/SessionSignIn.h"

#include "VelmoraCaptureCore/service/SessionModel.h"

namespace velmora {

SessionSignIn::SessionSignIn(SessionModel &session, QObject *parent)
    : SignInSession(parent)
    , m_session(session)
{
    // changed() carries no detail; any of the three changes makes the form re-read every value.
    connect(&session, &SessionModel::pendingMFATokenChanged, this, &SignInSession::changed);
    connect(&session, &SessionModel::signInErrorChanged, this, &SignInSession::changed);
    connect(&session, &SessionModel::isSignOutAtRiskChanged, this, &SignInSession::changed);
}

bool SessionSignIn::isCodePending() const
{
    // Only the presence of a token matters to the form; its value is never exposed.
    return m_session.pendingMFAToken().has_value();
}

std::optional<QString> SessionSignIn::signInError() const
{
    return m_session.signInError();
}

bool SessionSignIn::isSignOutAtRisk() const
{
    return m_session.isSignOutAtRisk();
}

QCoro::Task<> SessionSignIn::signIn(QString account, QString password)
{
    return m_session.signIn(std::move(account), std::move(password));
}

QCoro::Task<> SessionSignIn::verify(QString code)
{
    return m_session.verify(std::move(code));
}

void SessionSignIn::useDifferentAccount()
{
    // Clearing the token makes isCodePending false, which returns the form to the e-mail and
    // password phase; clearing the error removes the old code error with it.
    m_session.setPendingMFAToken(std::nullopt);
    m_session.setSignInError(std::nullopt);
}

} // namespace velmora
