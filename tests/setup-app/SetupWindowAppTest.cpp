/*
 * Drives the first-run setup window over a real AppModel that signs in against a local service
 * emulator. The fixture adds one account to the emulator, clears the keychain token store, points
 * XDG_CONFIG_HOME at a temporary folder, and builds the model. It waits for the session to be
 * restored before building the window model and the window; teardown destroys them in reverse
 * order and restores the environment. The tests find widgets by object name inside each step's row
 * and check step states, the summary text and the login-item error after clicks and window
 * activation.
 */
#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"
#include "VelmoraCaptureCore/app/LoginItemModel.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/setup/AppSetupWindowModel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunView.h"
#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRow.h"
#include "tests/support/Coro.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmora {
namespace {

// The account added to the emulator in SetUp and typed into the sign-in row.
constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";

/// The setup window over the real application model, signing in against the service emulator.
class SetupWindowAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator.isListening());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        // Cleared before the model is built, so a token left by an earlier run cannot be restored
        // into the session.
        KeychainTokenStore().clear();
        // The login item's autostart folder, read when the model is built.
        previousConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toLocal8Bit());
        // The config folder must exist so that a test can create a file at config/autostart inside
        // it.
        QDir().mkpath(folder.filePath(QStringLiteral("config")));
        AppModel::Configuration configuration;
        // An engaged but empty set of preflight problems.
        configuration.preflightProblems.emplace();
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        model = AppModel::make(configuration);
        // The window model is built only after the session is restored, so the sign-in step starts
        // from the restored session.
        ASSERT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
        face = std::make_unique<AppSetupWindowModel>(*model, &shortcuts);
        owner = std::make_unique<FirstRunWindow>(*face);
    }
    void TearDown() override
    {
        // The window, the window model and the application model are destroyed in reverse of
        // construction, since each was built over the next.
        owner.reset();
        face.reset();
        model.reset();
        KeychainTokenStore().clear();
        qputenv("XDG_CONFIG_HOME", previousConfigHome);
        // A wait that can never succeed, so it runs out its 50 ms before the next test starts.
        test::waitUntil([] { return false; }, 50ms);
    }

    SetupStepRow &row(SetupStep step) const { return *owner->content()->row(step); }
    // Finds a descendant by object name and throws when it is absent, so a renamed widget fails
    // the test with that name.
    template<typename T> T &child(const QWidget &root, const char *name) const
    {
        auto *found = root.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            throw std::runtime_error(name);
        return *found;
    }

    emulator::ServiceEmulator emulator;
    QTemporaryDir folder;
    // The folder member is declared before this one, so its path is ready when this member is
    // initialized.
    KeyboardShortcuts shortcuts { folder.filePath(QStringLiteral("settings.ini")) };
    std::unique_ptr<AppModel> model;
    QByteArray previousConfigHome;
    std::unique_ptr<AppSetupWindowModel> face;
    std::unique_ptr<FirstRunWindow> owner;
};

TEST_F(SetupWindowAppTest, SigningInInTheWindowAndTheAudioServersAnswerSatisfyTheirSteps)
{
    owner->show();
    auto &summary = child<CaptureLabel>(*owner->window(), "summary");
    EXPECT_EQ(row(SetupStep::signIn).stateName(), QStringLiteral("pending"));
    // The refresh of the show reads the audio server: its virtual microphone accepts a record stream.
    EXPECT_TRUE(test::waitUntil([&] { return row(SetupStep::microphone).stateName() == u"satisfied"; }, 10s));

    child<QLineEdit>(row(SetupStep::signIn), "email").setText(QString::fromLatin1(clinician));
    child<QLineEdit>(row(SetupStep::signIn), "password").setText(QString::fromLatin1(password));
    QTest::mouseClick(&child<QAbstractButton>(row(SetupStep::signIn), "signInButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return model->session().isSignedIn(); }, 10s));
    EXPECT_EQ(row(SetupStep::signIn).stateName(), QStringLiteral("satisfied"));
    // The sign-in form hides once its step is satisfied.
    EXPECT_FALSE(child<QWidget>(row(SetupStep::signIn), "signIn").isVisible());
    EXPECT_EQ(summary.text(), QStringLiteral("Still needed: System Audio Recording."));
    EXPECT_EQ(row(SetupStep::hotkey).stateName(), QStringLiteral("pending"));
}

TEST_F(SetupWindowAppTest, AFailedStartAtLoginShowsUnderItsStepUntilTheWindowIsActivatedAgain)
{
    // A file where the autostart folder should be: the entry cannot be written, whoever runs the test.
    const QString blocker = folder.filePath(QStringLiteral("config/autostart"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    owner->show();
    auto &error = child<CaptureLabel>(row(SetupStep::launchAtLogin), "loginItemError");
    QTest::mouseClick(&child<QAbstractButton>(row(SetupStep::launchAtLogin), "actionButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return error.isVisible(); }));
    // The label shows the login item's own error text, which must not be empty.
    EXPECT_EQ(error.text(), model->loginItem().error());
    EXPECT_FALSE(error.text().isEmpty());
    // A failed attempt leaves the step pending rather than marking it done.
    EXPECT_EQ(row(SetupStep::launchAtLogin).stateName(), QStringLiteral("pending"));

    // Back in the window after making room: the error goes, and the step can be done.
    ASSERT_TRUE(QFile::remove(blocker));
    QEvent activate(QEvent::WindowActivate);
    // Sent directly to the window, as when the user returns to it.
    QCoreApplication::sendEvent(owner->window(), &activate);
    EXPECT_TRUE(test::waitUntil([&] { return !error.isVisible(); }, 10s));
    QTest::mouseClick(&child<QAbstractButton>(row(SetupStep::launchAtLogin), "actionButton"), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return row(SetupStep::launchAtLogin).stateName() == u"satisfied"; }));
    // The entry is written inside the autostart folder under the XDG config home set in SetUp.
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("config/autostart/co.velmora.VelmoraCapture.desktop"))));
    EXPECT_FALSE(error.isVisible());
}

} // namespace
} // namespace velmora
