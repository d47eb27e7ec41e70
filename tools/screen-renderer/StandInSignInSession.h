#pragma once

#include "VelmoraCaptureCore/views/popover/SignInSession.h"

#include <QList>
#include <QStringList>

namespace velmora {

/// The sign-in form's session over values a test or the screen renderer sets. Attempts are counted
/// and, while held, wait for release() before they apply the scripted answer.
class StandInSignInSession final : public SignInSession
{
    Q_OBJECT

public:
    /// What the next attempt ends with.
    struct Answer
    {
        bool asksForCode = false;
        std::optional<QString> error;
    };

    using SignInSession::SignInSession;

    bool isCodePending() const override { return m_codePending; }
    std::optional<QString> signInError() const override { return m_error; }
    bool isSignOutAtRisk() const override { return m_signOutAtRisk; }
    QCoro::Task<> signIn(QString account, QString password) override;
    QCoro::Task<> verify(QString code) override;
    void useDifferentAccount() override;

    void set(bool codePending, std::optional<QString> error);
    void setSignOutAtRisk(bool atRisk);
    /// Lets every held attempt end.
    void release();

    bool holdsAttempts = false;
    Answer next;
    QList<QStringList> signIns;
    QStringList codes;
    int wayOuts = 0;

signals:
    void released();

private:
    QCoro::Task<> answer();

    bool m_codePending = false;
    std::optional<QString> m_error;
    bool m_signOutAtRisk = false;
};

} // namespace velmora
