#pragma once

#include "VelmoraCaptureCore/views/popover/SignInFormState.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLineEdit;

namespace velmora {

class BusyIndicator;
class CaptureButton;
class CaptureLabel;
class SignInSession;

/// The form through which a signed-out user signs in: e-mail and password, then a verification code
/// when the account asks for one. It keeps only what is typed and whether an attempt runs; the phase,
/// every decision and every message come from the session.
class SignInView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)
    Q_PROPERTY(bool working READ isWorking)

public:
    /// The session outlives the form.
    explicit SignInView(SignInSession &session, QWidget *parent = nullptr);

    QString stateName() const;
    bool isWorking() const { return m_working; }
    SignInFormState formState() const;
    /// The field a user starts typing in: the code field while a code is asked for, else the e-mail
    /// field until it holds text, then the password field.
    QWidget *firstEmptyField() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void focusFirstEmptyField();
    void submitSignIn();
    void submitCode();
    void useDifferentAccount();
    void setWorking(bool working);
    static QCoro::Task<> runSignIn(
        QPointer<SignInView> self, QPointer<SignInSession> session, QString email, QString password);
    static QCoro::Task<> runVerify(QPointer<SignInView> self, QPointer<SignInSession> session, QString code);

    SignInSession &m_session;
    bool m_working = false;
    QWidget *m_signInPhase;
    QLineEdit *m_email;
    QLineEdit *m_password;
    CaptureButton *m_signIn;
    QWidget *m_codePhase;
    QLineEdit *m_code;
    CaptureButton *m_verify;
    CaptureButton *m_differentAccount;
    QWidget *m_progress;
    BusyIndicator *m_spinner;
    CaptureLabel *m_progressText;
    CaptureLabel *m_error;
    CaptureLabel *m_signOutNotice;
};

} // namespace velmora
