/*
 * Drives the menu popover end to end against a local service emulator account. launch builds an
 * AppModel, wraps it in AppPopoverModel and presents it through MenuContentView, whose quit
 * callback counts terminations. The tests observe the root screen's branch and rows, the auth/me
 * requests the emulator counts, and the quit warning raised by a visit still awaiting upload. The
 * keychain is cleared in SetUp and TearDown, so no token carries over between tests.
 */
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"
#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/RootScreen.h"

#include "tests/support/Coro.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace velmora {
namespace {

// Credentials of the single account registered in SetUp; every sign-in in these tests uses them.
constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";

/// The popover over the application model as the application builds it, against the service emulator.
class AppPopoverModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The emulator must be listening before an account is added or a model is pointed at it.
        ASSERT_TRUE(emulator.isListening());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        KeychainTokenStore().clear();
    }

    void launch()
    {
        // preflightProblems gets a default-constructed value, crash reporting and call watching
        // are off, and apiBase points at the emulator.
        AppModel::Configuration configuration;
        configuration.preflightProblems.emplace();
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        model = AppModel::make(configuration);
        face = std::make_unique<AppPopoverModel>(*model);
        // The termination callback only increments terminations, so tests can count quit requests
        // that went through; animation is off so screen switches take effect at once.
        view = std::make_unique<MenuContentView>(*face, [this] { ++terminations; });
        view->setAnimated(false);
    }
    void TearDown() override
    {
        // The view refers to the popover model, which refers to the AppModel, so they are
        // destroyed in that order.
        view.reset();
        face.reset();
        // The restore reads the keychain on a worker thread that must not outlive the services.
        if (model)
            test::waitUntil([&] { return model->session().isRestored(); });
        model.reset();
        KeychainTokenStore().clear();
    }

    // Null whenever the current screen is not a RootScreen.
    RootScreen *root() const { return qobject_cast<RootScreen *>(view->currentScreen()); }

    /// A finished visit awaiting upload, recorded while nobody was signed in, in the recordings folder.
    static void storeVisit()
    {
        // Writes a 32 KiB audio file and its index entry through RecordingStore. frames is 16000
        // per second times 60 seconds, giving 960000 and matching duration 60.
        Recording recording;
        recording.id = QUuid::createUuid();
        recording.startedAt = Date::now().addingSeconds(-120);
        recording.endedAt = recording.startedAt.addingSeconds(60);
        recording.state = Recording::State::awaitingUpload();
        recording.startMode = CaptureMode::visit;
        const QString folder = StorageLocations::recordingsFolderURL();
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("mac-20260101-100000.wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32 * 1024, '\1'));
        file.close();
        MixResult mix;
        mix.url = QUrl::fromLocalFile(path);
        mix.frames = 16000 * 60;
        mix.duration = 60.0;
        mix.contributed = { SourceKind::systemAudio, SourceKind::microphone };
        recording.mixed = mix;
        IssueReporter issues;
        RecordingStore(folder, issues).upsert(recording);
    }

    test::TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppPopoverModel> face;
    std::unique_ptr<MenuContentView> view;
    int terminations = 0;
};

TEST_F(AppPopoverModelTest, RootFollowsTheRestoreAndTheSignIn)
{
    launch();
    view->show();
    // With no stored token the restore ends signed out, and the root offers sign-in with only the
    // settings row.
    ASSERT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
    EXPECT_EQ(root()->currentBranch(), RootScreen::Branch::signIn);
    EXPECT_EQ(root()->rows(), QList<CaptureRoute> { CaptureRoute::settings });

    test::runSync(model->session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
    ASSERT_TRUE(model->session().isSignedIn());
    EXPECT_EQ(root()->currentBranch(), RootScreen::Branch::recorderCard);
    EXPECT_EQ(
        root()->rows(), (QList<CaptureRoute> { CaptureRoute::recent, CaptureRoute::settings, CaptureRoute::account }));
}

TEST_F(AppPopoverModelTest, EachShowRefreshesTheAccountOnceAndQuitWhileIdleTerminates)
{
    launch();
    ASSERT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
    test::runSync(model->session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
    // The predicate never holds, so this waits out the full 300 ms and lets requests caused by
    // sign-in finish before counting.
    test::waitUntil([] { return false; }, 300ms);
    const int before = emulator.requestCount(QStringLiteral("auth/me"));
    view->show();
    // Showing must cause exactly one auth/me request; the further 200 ms wait would reveal a
    // second one.
    ASSERT_TRUE(test::waitUntil([&] { return emulator.requestCount(QStringLiteral("auth/me")) == before + 1; }));
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), before + 1);
    EXPECT_TRUE(view->isTicking());

    // With nothing pending there is no warning, so quitting terminates at once.
    EXPECT_FALSE(face->quitWarning().has_value());
    view->requestQuit();
    EXPECT_EQ(terminations, 1);
    view->hide();
    EXPECT_FALSE(view->isTicking());
}

TEST_F(AppPopoverModelTest, AVisitWaitingForDeliveryShowsItsRowsAndAsksBeforeQuitting)
{
    // Stored before launch, so the visit is on disk when the model is built; it stays unsent
    // because nobody signs in.
    storeVisit();
    launch();
    view->show();
    ASSERT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
    ASSERT_FALSE(model->session().isSignedIn());
    EXPECT_EQ(
        root()->rows(), (QList<CaptureRoute> { CaptureRoute::recent, CaptureRoute::settings, CaptureRoute::account }));

    // With a pending visit quitting does not terminate: the warning counts the visits, and the
    // view enters confirmation instead.
    view->requestQuit();
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(face->quitWarning(),
        QStringLiteral("1 visit has not reached Velmora yet. It will retry next time you open the app."));
    EXPECT_TRUE(view->quitConfirmation().confirming);
}

} // namespace
} // namespace velmora
