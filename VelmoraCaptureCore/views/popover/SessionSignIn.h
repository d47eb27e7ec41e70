#pragma once

#include "VelmoraCaptureCore/views/popover/SignInSession.h"

namespace velmora {

class SessionModel;

/// The sign-in form's face of the session model, which outlives it.
class SessionSignIn final : public SignInSession
{
    Q_OBJECT

public:
    explicit SessionSignIn(SessionModel &session, QObject *parent = nullptr);

    bool isCodePending() const override;
    std::optional<QString> signInError() const override;
    bool isSignOutAtRisk() const override;
    QCoro::Task<> signIn(QString account, QString password) override;
    QCoro::Task<> verify(QString code) override;
    void useDifferentAccount() override;

private:
    SessionModel &m_session;
};

} // namespace velmora
