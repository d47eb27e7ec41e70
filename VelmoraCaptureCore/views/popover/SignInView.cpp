/*
 * Builds the sign-in form and keeps it in step with a SignInSession. Every field edit, change of
 * the working flag and session change runs refresh(). refresh() rebuilds a SignInFormState from
 * the session's values and the typed text, shows one phase's widgets, and sets the buttons,
 * progress, error and notice. Submitting sets the working flag and starts a coroutine that awaits
 * the session call; if the view still exists afterwards, it clears the secret field and resets the
 * flag. The session is held by reference and must outlive the view.
 */
#include "VelmoraCaptureCore/views/popover/SignInView.h"

#include "VelmoraCaptureCore/views/kit/BusyIndicator.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/CaptureTextField.h"
#include "VelmoraCaptureCore/views/kit/KeyboardFocus.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/popover/SignInSession.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

namespace velmora {

namespace {

QVBoxLayout *column(QWidget *owner, int gap)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    return layout;
}

QLineEdit *field(const QString &name, const QString &placeholder, Qt::InputMethodHints hints)
{
    auto *edit = new CaptureTextField;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    // The placeholder doubles as the accessible name, since the fields have no visible label.
    edit->setAccessibleName(placeholder);
    edit->setInputMethodHints(hints);
    edit->setClearButtonEnabled(false);
    return edit;
}

} // namespace

SignInView::SignInView(SignInSession &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_signInPhase(new QWidget)
    , m_email(field(
          QStringLiteral("email"), SignInFormState::emailPlaceholder, Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText))
    , m_password(field(QStringLiteral("password"), SignInFormState::passwordPlaceholder,
          Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase))
    , m_signIn(new CaptureButton(CaptureButton::Style::primary, QStringLiteral("Sign In")))
    , m_codePhase(new QWidget)
    , m_code(field(QStringLiteral("code"), SignInFormState::codePlaceholder,
          Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase))
    , m_verify(new CaptureButton(CaptureButton::Style::primary, QStringLiteral("Verify")))
    , m_differentAccount(new CaptureButton(CaptureButton::Style::link, SignInFormState::differentAccountTitle))
    , m_progress(new QWidget)
    , m_spinner(new BusyIndicator(14))
    , m_progressText(new CaptureLabel({}, TextStyle::Font::caption))
    , m_error(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_signOutNotice(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
{
    setObjectName(QStringLiteral("signIn"));
    // Echo mode hides the typed characters; ImhHiddenText only hints the input method.
    m_password->setEchoMode(QLineEdit::Password);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_verify->setObjectName(QStringLiteral("verifyButton"));
    m_differentAccount->setObjectName(QStringLiteral("differentAccount"));
    m_differentAccount->setTextStyle(TextStyle::Font::caption);
    fitLinkTitle(*m_differentAccount);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_error->setObjectName(QStringLiteral("signInError"));
    m_signOutNotice->setObjectName(QStringLiteral("signOutNotice"));
    applyTone(*m_progressText, ContentTone::secondary);
    applyTone(*m_error, ContentTone::red);
    applyTone(*m_signOutNotice, ContentTone::amber);

    auto *signInColumn = column(m_signInPhase, 8);
    signInColumn->addWidget(m_email);
    signInColumn->addWidget(m_password);
    signInColumn->addWidget(m_signIn);

    auto *codeColumn = column(m_codePhase, 8);
    auto *prompt = new CaptureLabel(SignInFormState::codePrompt, TextStyle::Font::callout);
    prompt->setObjectName(QStringLiteral("codePrompt"));
    codeColumn->addWidget(prompt);
    codeColumn->addWidget(m_code);
    codeColumn->addWidget(m_verify);
    codeColumn->addWidget(m_differentAccount, 0, Qt::AlignLeading);

    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(8);
    progressRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    progressRow->addWidget(m_progressText, 0, Qt::AlignVCenter);
    progressRow->addStretch(1);

    auto *form = column(this, 8);
    form->addWidget(m_signInPhase);
    form->addWidget(m_codePhase);
    form->addWidget(m_progress);
    form->addWidget(m_error);
    form->addWidget(m_signOutNotice);

    connect(m_email, &QLineEdit::textChanged, this, &SignInView::refresh);
    connect(m_password, &QLineEdit::textChanged, this, &SignInView::refresh);
    connect(m_code, &QLineEdit::textChanged, this, &SignInView::refresh);
    connect(m_signIn, &QAbstractButton::clicked, this, &SignInView::submitSignIn);
    connect(m_verify, &QAbstractButton::clicked, this, &SignInView::submitCode);
    connect(m_differentAccount, &QAbstractButton::clicked, this, &SignInView::useDifferentAccount);
    // Return follows the button's rule: no empty fields, no attempt over one still running.
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (formState().phase == SignInFormState::Phase::signIn)
            submitSignIn();
    });
    connect(m_code, &QLineEdit::returnPressed, this, [this] {
        if (formState().phase == SignInFormState::Phase::code)
            submitCode();
    });
    // The session's phase, error and notice reach the form only through this connection.
    connect(&session, &SignInSession::changed, this, &SignInView::refresh);
    // Brings the widgets in line with the session before the first show.
    refresh();
}

SignInFormState SignInView::formState() const
{
    // The braced values follow Inputs' field order: codePending, signInError, email, password,
    // code, isWorking, signOutAtRisk.
    return SignInFormState::make({ m_session.isCodePending(), m_session.signInError(), m_email->text(),
        m_password->text(), m_code->text(), m_working, m_session.isSignOutAtRisk() });
}

QString SignInView::stateName() const
{
    return QString::fromLatin1(SignInFormState::phaseName(formState().phase));
}

void SignInView::refresh()
{
    const SignInFormState form = formState();
    const bool code = form.phase == SignInFormState::Phase::code;
    // Computed before setVisible, so it is true only on the switch into the code phase; later
    // refreshes in that phase do not move the focus again.
    const bool codeAppears = code && !m_codePhase->isVisibleTo(this);
    m_codePhase->setVisible(code);
    m_signInPhase->setVisible(!code);
    m_signIn->setEnabled(!code && form.submitEnabled);
    m_verify->setEnabled(code && form.submitEnabled);
    // The way out of the code phase is blocked only by a running attempt, not by empty fields.
    m_differentAccount->setEnabled(!m_working);
    m_progress->setVisible(form.progressText.has_value());
    // Hidden labels get empty text, so an old message cannot reappear on a later show.
    m_progressText->setText(form.progressText.value_or(QString()));
    m_error->setVisible(form.errorText.has_value());
    m_error->setText(form.errorText.value_or(QString()));
    m_signOutNotice->setVisible(form.signOutNotice.has_value());
    m_signOutNotice->setText(form.signOutNotice.value_or(QString()));
    // Hiding the password field hands the focus to whatever control comes next in the window.
    if (codeAppears && isVisible())
        KeyboardFocus::place(*m_code);
}

QWidget *SignInView::firstEmptyField() const
{
    if (m_codePhase->isVisibleTo(this))
        return m_code;
    // With e-mail "x", this returns the password field even if the password is already filled.
    return m_email->text().isEmpty() ? m_email : m_password;
}

void SignInView::focusFirstEmptyField()
{
    KeyboardFocus::place(*firstEmptyField());
}

void SignInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only shows caused by the program move the focus; a show that comes from the window system
    // leaves the user's focus where it was.
    if (!event->spontaneous())
        focusFirstEmptyField();
}

void SignInView::setWorking(bool working)
{
    m_working = working;
    // Refreshing at once disables the buttons and shows the progress row before the session call
    // begins.
    refresh();
}

void SignInView::submitSignIn()
{
    // After setWorking(true), a second click or Return finds submitEnabled false, so one attempt
    // cannot start over another.
    if (!formState().submitsOnReturn())
        return;
    setWorking(true);
    // The task is not awaited here; the coroutine carries on alone with copies of the text and
    // guarded pointers to the view and session.
    runSignIn(this, &m_session, m_email->text(), m_password->text());
}

void SignInView::submitCode()
{
    if (!formState().submitsOnReturn())
        return;
    setWorking(true);
    runVerify(this, &m_session, m_code->text());
}

void SignInView::useDifferentAccount()
{
    // Ignored while an attempt runs, matching the disabled link, because the running coroutine
    // would clear fields and reset the flag afterwards.
    if (m_working)
        return;
    m_code->clear();
    m_password->clear();
    // The password is cleared, but the e-mail is kept for the next attempt.
    m_session.useDifferentAccount();
    focusFirstEmptyField();
}

QCoro::Task<> SignInView::runSignIn(
    QPointer<SignInView> self, QPointer<SignInSession> session, QString email, QString password)
{
    // If the session is gone, the call is skipped, but the view is still reset below.
    if (session)
        co_await session->signIn(std::move(email), std::move(password));
    // The view may have been destroyed during the await; the QPointer is then null and nothing is
    // touched.
    if (!self)
        co_return;
    // The password is not kept after an attempt, whatever its outcome.
    self->m_password->clear();
    self->setWorking(false);
}

QCoro::Task<> SignInView::runVerify(QPointer<SignInView> self, QPointer<SignInSession> session, QString code)
{
    if (session)
        co_await session->verify(std::move(code));
    if (!self)
        co_return;
    // The code is cleared after every attempt, so a rejected code must be typed again.
    self->m_code->clear();
    self->setWorking(false);
}

} // namespace velmora
