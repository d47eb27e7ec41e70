#include "VelmoraCaptureCore/views/popover/SignInView.h"
#include "VelmoraCaptureCore/views/kit/BusyIndicator.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/SessionSignIn.h"
#include "tests/account/ServiceFixture.h"
#include "tests/support/Coro.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/UnwritableFolder.h"
#include "tests/views-content/ViewTestSupport.h"
#include "tools/screen-renderer/StandInSignInSession.h"

#include <QLineEdit>
#include <QTest>

namespace velmora {
namespace {

/// Looks at a sign-in form by the names of its parts.
struct Form
{
    // Holds only a reference, so a `Form` copy is cheap and always looks at the live view.
    SignInView &view;

    // Each accessor looks its part up by object name on every call, so it sees the part's current
    // state after any change.
    QLineEdit &email() const { return *view.findChild<QLineEdit *>(QStringLiteral("email")); }
    QLineEdit &password() const { return *view.findChild<QLineEdit *>(QStringLiteral("password")); }
    QLineEdit &code() const { return *view.findChild<QLineEdit *>(QStringLiteral("code")); }
    CaptureButton &signIn() const { return *view.findChild<CaptureButton *>(QStringLiteral("signInButton")); }
    CaptureButton &verify() const { return *view.findChild<CaptureButton *>(QStringLiteral("verifyButton")); }
    CaptureButton &wayOut() const { return *view.findChild<CaptureButton *>(QStringLiteral("differentAccount")); }
    QWidget &progress() const { return *view.findChild<QWidget *>(QStringLiteral("progress")); }
    CaptureLabel &progressText() const { return *view.findChild<CaptureLabel *>(QStringLiteral("progressText")); }
    CaptureLabel &error() const { return *view.findChild<CaptureLabel *>(QStringLiteral("signInError")); }
    CaptureLabel &signOutNotice() const { return *view.findChild<CaptureLabel *>(QStringLiteral("signOutNotice")); }
    QString state() const { return view.property("state").toString(); }
    bool working() const { return view.property("working").toBool(); }
};

class SignInViewTest : public test::ViewTest
{
protected:
    Form form() { return { m_view ? *m_view : *(m_view = &place(new SignInView(session))) }; }

    StandInSignInSession session;

private:
    SignInView *m_view = nullptr;
};

TEST_F(SignInViewTest, TheFirstPhaseEnablesSignInOnceBothFieldsHoldText)
{
    const Form f = form();
    EXPECT_EQ(f.state(), QStringLiteral("signIn"));
    EXPECT_TRUE(f.email().isVisible() && f.password().isVisible() && f.signIn().isVisible());
    EXPECT_FALSE(f.code().isVisible());
    EXPECT_EQ(f.email().placeholderText(), QStringLiteral("Email"));
    EXPECT_EQ(f.password().placeholderText(), QStringLiteral("Password"));
    EXPECT_EQ(f.password().echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.password().accessibleName(), QStringLiteral("Password"));
    EXPECT_FALSE(f.progress().isVisible());
    EXPECT_FALSE(f.error().isVisible());

    // Both fields need some text. A single space counts as text and is not trimmed, which the
    // click below sends on.
    const std::tuple<const char *, const char *, bool> cases[]
        = { { "", "", false }, { "a@b", "", false }, { "", "pw", false }, { "a@b", "pw", true }, { " ", " ", true } };
    for (const auto &[email, password, enabled] : cases) {
        f.email().setText(QString::fromLatin1(email));
        f.password().setText(QString::fromLatin1(password));
        EXPECT_EQ(f.signIn().isEnabled(), enabled) << email << "/" << password;
    }
    // Spaces are sent as typed.
    QTest::mouseClick(&f.signIn(), Qt::LeftButton);
    // The attempt finishes through the event loop, so the check waits for `working` to drop before
    // reading what was sent.
    ASSERT_TRUE(test::waitUntil([&] { return !f.working(); }));
    EXPECT_EQ(session.signIns, (QList<QStringList> { { QStringLiteral(" "), QStringLiteral(" ") } }));
}

TEST_F(SignInViewTest, AnAttemptShowsProgressThenEmptiesThePasswordAndShowsTheError)
{
    const Form f = form();
    // Holding the attempt keeps it running so the in-progress state can be checked. `next` is the
    // answer given on release, and the earlier failure is seeded so its clearing can be seen.
    session.holdsAttempts = true;
    session.next = { false, QStringLiteral("Email or password is incorrect.") };
    session.set(false, QStringLiteral("An earlier failure."));
    f.email().setText(QStringLiteral("clinician@example.test"));
    f.password().setText(QStringLiteral("wrong"));
    QTest::mouseClick(&f.signIn(), Qt::LeftButton);

    EXPECT_TRUE(f.working());
    EXPECT_FALSE(f.signIn().isEnabled());
    EXPECT_TRUE(f.progress().isVisible());
    EXPECT_EQ(f.progressText().text(), QStringLiteral("Signing in…"));
    EXPECT_TRUE(f.view.findChild<BusyIndicator *>()->isSpinning());
    // The session clears the previous error as the attempt starts.
    EXPECT_FALSE(f.error().isVisible());

    session.release();
    ASSERT_TRUE(test::waitUntil([&] { return !f.working(); }));
    EXPECT_EQ(f.email().text(), QStringLiteral("clinician@example.test"));
    // After a failed attempt the e-mail stays and only the password is emptied.
    EXPECT_TRUE(f.password().text().isEmpty());
    EXPECT_FALSE(f.progress().isVisible());
    EXPECT_TRUE(f.error().isVisible());
    EXPECT_EQ(f.error().text(), QStringLiteral("Email or password is incorrect."));
    EXPECT_EQ(f.error().property("tone").toString(), QStringLiteral("red"));
}

TEST_F(SignInViewTest, ReturnSubmitsOnlyWhenTheButtonWould)
{
    const Form f = form();
    // Activates the window so key clicks reach the focused field.
    f.view.window()->activateWindow();
    // An empty e-mail: Return in the password field does nothing.
    f.password().setText(QStringLiteral("pw"));
    QTest::keyClick(&f.password(), Qt::Key_Return);
    EXPECT_TRUE(session.signIns.isEmpty());
    EXPECT_FALSE(f.working());

    // One attempt at a time: Return while it runs starts no second one.
    session.holdsAttempts = true;
    // An answer with `true` leads into the code phase, as the check after release confirms.
    session.next = { true, std::nullopt };
    f.email().setText(QStringLiteral("coded@example.test"));
    QTest::keyClick(&f.password(), Qt::Key_Return);
    EXPECT_EQ(session.signIns.size(), 1);
    // The password is refilled so both fields hold text and only the running attempt can be what
    // blocks the second Return.
    f.password().setText(QStringLiteral("pw"));
    QTest::keyClick(&f.password(), Qt::Key_Return);
    EXPECT_EQ(session.signIns.size(), 1);
    session.release();
    ASSERT_TRUE(test::waitUntil([&] { return !f.working(); }));
    ASSERT_EQ(f.state(), QStringLiteral("code"));

    // The code phase: an empty code is not sent, a typed one is, once.
    QTest::keyClick(&f.code(), Qt::Key_Return);
    EXPECT_TRUE(session.codes.isEmpty());
    f.code().setText(QStringLiteral("1234"));
    QTest::keyClick(&f.code(), Qt::Key_Return);
    // The second Return comes while the code is still being checked, so only one code is sent.
    QTest::keyClick(&f.code(), Qt::Key_Return);
    EXPECT_EQ(session.codes, QStringList { QStringLiteral("1234") });
    EXPECT_EQ(f.progressText().text(), QStringLiteral("Checking your code…"));
    // No way out while the code is being checked: its answer would land in the other phase.
    EXPECT_FALSE(f.wayOut().isEnabled());
    session.release();
    ASSERT_TRUE(test::waitUntil([&] { return !f.working(); }));
    // The e-mail field has no Return action of its own.
    f.email().setText(QStringLiteral("x@y"));
    // With a value in the e-mail field, Return there still starts no attempt.
    QTest::keyClick(&f.email(), Qt::Key_Return);
    EXPECT_EQ(session.signIns.size(), 1);
}

TEST_F(SignInViewTest, TheCodePhaseHasAWayBackToTheEmailAndPassword)
{
    const Form f = form();
    // Puts the form straight into the code phase with an error, without any attempt.
    session.set(true, QStringLiteral("That verification code wasn't accepted."));
    EXPECT_EQ(f.state(), QStringLiteral("code"));
    EXPECT_TRUE(f.code().isVisible());
    EXPECT_EQ(f.code().placeholderText(), QStringLiteral("123456"));
    EXPECT_FALSE(f.verify().isEnabled());
    EXPECT_FALSE(f.email().isVisible());
    EXPECT_TRUE(f.wayOut().isVisible());
    EXPECT_EQ(f.wayOut().text(), QStringLiteral("Use a different account"));
    // A half-typed code that leaving the phase must clear.
    f.code().setText(QStringLiteral("99"));

    QTest::mouseClick(&f.wayOut(), Qt::LeftButton);
    EXPECT_EQ(session.wayOuts, 1);
    EXPECT_EQ(f.state(), QStringLiteral("signIn"));
    EXPECT_TRUE(f.email().isVisible());
    EXPECT_TRUE(f.code().text().isEmpty());
    EXPECT_FALSE(f.error().isVisible());
}

TEST_F(SignInViewTest, ASignOutThatMayNotHoldIsToldUnderTheFormInEitherPhaseBesideAnError)
{
    const Form f = form();
    EXPECT_FALSE(f.signOutNotice().isVisible());

    session.setSignOutAtRisk(true);
    EXPECT_TRUE(f.signOutNotice().isVisible());
    EXPECT_EQ(f.signOutNotice().text(),
        QStringLiteral("Your sign-out could not be saved yet. If Velmora Capture restarts now, the account that "
                       "signed out may be signed in again. Free up disk space, or check that Velmora Capture can "
                       "write its settings file or its recordings folder."));
    EXPECT_EQ(f.signOutNotice().property("tone").toString(), QStringLiteral("amber"));

    // An error and the sign-out notice can show together, and the notice stays when the phase
    // changes to code.
    session.set(false, QStringLiteral("Email or password is incorrect."));
    EXPECT_TRUE(f.error().isVisible());
    EXPECT_TRUE(f.signOutNotice().isVisible());
    session.set(true, std::nullopt);
    EXPECT_EQ(f.state(), QStringLiteral("code"));
    EXPECT_TRUE(f.signOutNotice().isVisible());

    session.setSignOutAtRisk(false);
    EXPECT_FALSE(f.signOutNotice().isVisible());
}

/// The form over the application's own session model, against the service emulator.
class SignInServiceTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        test::ServiceFixture::SetUp();
        // Fixes the locale so the checked texts do not depend on the machine's settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        build();
        // The sign-in face is built over the session, and the view over the face. TearDown
        // destroys them in reverse order, view first.
        face = std::make_unique<SessionSignIn>(*session);
        view = std::make_unique<SignInView>(*face);
        // A fixed popover-like size, so the form lays out the same on every run.
        view->resize(308, 300);
        view->show();
    }
    void TearDown() override
    {
        view.reset();
        face.reset();
        test::ServiceFixture::TearDown();
    }
    Form form() { return { *view }; }
    // Presses Return in the field and waits up to 10 s for the round trip to the emulator to end.
    void submit(QLineEdit &field)
    {
        QTest::keyClick(&field, Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&] { return !view->isWorking(); }, std::chrono::seconds(10)));
    }

    std::unique_ptr<SessionSignIn> face;
    std::unique_ptr<SignInView> view;
};

TEST_F(SignInServiceTest, ACodeAccountAsksForACodeRejectsAWrongOneAndAcceptsTheRightOne)
{
    const Form f = form();
    f.email().setText(QString::fromLatin1(test::coded));
    f.password().setText(QString::fromLatin1(test::password));
    submit(f.password());
    EXPECT_EQ(f.state(), QStringLiteral("code"));
    EXPECT_TRUE(f.password().text().isEmpty());
    EXPECT_FALSE(f.verify().isEnabled());
    EXPECT_FALSE(session->isSignedIn());

    // A code the emulator does not accept, so the form stays in the code phase with an emptied
    // field and an error.
    f.code().setText(QStringLiteral("000000"));
    submit(f.code());
    EXPECT_EQ(f.state(), QStringLiteral("code"));
    EXPECT_TRUE(f.code().text().isEmpty());
    EXPECT_EQ(f.error().text(), QStringLiteral("That verification code wasn't accepted."));
    EXPECT_TRUE(f.error().isVisible());

    f.code().setText(QString::fromLatin1(test::verificationCode));
    submit(f.code());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::coded));
    EXPECT_FALSE(f.error().isVisible());
}

TEST_F(SignInServiceTest, WrongCredentialsKeepTheEmailAndTheWayOutLeavesAPendingCode)
{
    const Form f = form();
    f.email().setText(QString::fromLatin1(test::clinician));
    f.password().setText(QStringLiteral("not-the-password"));
    submit(f.password());
    EXPECT_EQ(f.state(), QStringLiteral("signIn"));
    EXPECT_EQ(f.email().text(), QString::fromLatin1(test::clinician));
    EXPECT_TRUE(f.password().text().isEmpty());
    EXPECT_EQ(f.error().text(), QStringLiteral("Email or password is incorrect."));

    f.email().setText(QString::fromLatin1(test::coded));
    f.password().setText(QString::fromLatin1(test::password));
    submit(f.password());
    ASSERT_EQ(f.state(), QStringLiteral("code"));
    // Leaving the code phase drops the pending verification token the service had issued.
    QTest::mouseClick(&f.wayOut(), Qt::LeftButton);
    EXPECT_EQ(f.state(), QStringLiteral("signIn"));
    EXPECT_FALSE(session->pendingMFAToken());
    // A code typed now has nothing to answer: the form offers no way to send it.
    EXPECT_FALSE(f.code().isVisible());

    // A normal account then signs in straight away, with no code phase.
    f.email().setText(QString::fromLatin1(test::clinician));
    f.password().setText(QString::fromLatin1(test::password));
    submit(f.password());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::clinician));
}

TEST_F(SignInServiceTest, ASignOutThatCannotBeSavedIsToldUnderTheFormUntilASignInEndsIt)
{
    const Form f = form();
    f.email().setText(QString::fromLatin1(test::clinician));
    f.password().setText(QString::fromLatin1(test::password));
    submit(f.password());
    ASSERT_TRUE(session->isSignedIn());

    // The keychain refuses the removal, and neither the settings folder nor the second place can be written.
    static_cast<test::FakeTokenStore &>(*tokens).removalStatus = Keychain::accessDenied;
    const test::UnwritableFolder unwritable(settings.path(), test::UnwritableFolder::Cause::readOnly);
    const test::UnwritableFolder secondUnwritable(secondPlace.path(), test::UnwritableFolder::Cause::readOnly);
    // Skips when the folders cannot be made read-only in this environment.
    if (!unwritable.isValid() || !secondUnwritable.isValid())
        GTEST_SKIP() << test::UnwritableFolder::unavailable;
    session->signOut();
    EXPECT_TRUE(f.signOutNotice().isVisible());
    // The notice text comes from the form state's own constant.
    EXPECT_EQ(f.signOutNotice().text(), SignInFormState::signOutAtRiskNotice);

    f.email().setText(QString::fromLatin1(test::colleague));
    f.password().setText(QString::fromLatin1(test::password));
    submit(f.password());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::colleague));
    // A successful sign-in as another account ends the risk and hides the notice.
    EXPECT_FALSE(f.signOutNotice().isVisible());
}

} // namespace
} // namespace velmora
