#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tests/support/Coro.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "Platform/StorageLocations.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmora {
namespace {

constexpr auto clinician = "clinician@example.test";
constexpr auto colleague = "colleague@example.test";
constexpr auto absent = "absent@example.test";
constexpr auto password = "pw-for-tests";

using Status = DeliveryCoordinator::Status;

/// One computer shared by clinicians: visits of several accounts wait in its store.
class AppModelAccountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator.isListening());
        for (const char *email : { clinician, colleague, absent })
            emulator.addAccount({ QString::fromLatin1(email), {}, QString::fromLatin1(password), {},
                emulator::ServiceEmulator::defaultProfile() });
        KeychainTokenStore().clear();
    }
    void TearDown() override
    {
        // The restore reads the keychain on a worker thread that must not outlive the services.
        if (model)
            test::waitUntil([&] { return model->session().isRestored(); });
        model.reset();
        KeychainTokenStore().clear();
    }

    AppModel &launch()
    {
        AppModel::Configuration configuration;
        configuration.preflightProblems.emplace();
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        model = AppModel::make(configuration);
        EXPECT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
        return *model;
    }

    /// A finished visit of the account awaiting upload, written into the recordings folder.
    Recording storeVisit(const char *account)
    {
        Recording recording;
        recording.id = QUuid::createUuid();
        recording.startedAt = Date::now().addingSeconds(-600 + 10 * ++visits);
        recording.endedAt = recording.startedAt.addingSeconds(60);
        recording.state = Recording::State::awaitingUpload();
        recording.startMode = CaptureMode::visit;
        recording.account = Recording::accountHash(QString::fromLatin1(account));
        const QString folder = StorageLocations::recordingsFolderURL();
        QDir().mkpath(folder);
        const QString path
            = QDir(folder).filePath(QStringLiteral("mac-20260101-1000%1.wav").arg(visits, 2, 10, QChar(u'0')));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32 * 1024, '\1'));
        file.close();
        MixResult mix;
        mix.url = QUrl::fromLocalFile(path);
        mix.frames = 16000 * 60;
        mix.duration = 60.0;
        mix.contributed = { SourceKind::microphone };
        recording.mixed = mix;
        if (model)
            model->delivery().store().upsert(recording);
        else
            RecordingStore(folder, issues).upsert(recording);
        return recording;
    }

    void signIn(const char *account)
    {
        test::runSync(model->session().signIn(QString::fromLatin1(account), QString::fromLatin1(password)));
        ASSERT_TRUE(model->session().isSignedIn());
    }

    test::TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    IssueReporter issues;
    std::unique_ptr<AppModel> model;
    int visits = 0;
};

TEST_F(AppModelAccountsTest, TheDeliveryLineAndTheQuitWarningSpeakOfTheSignedInClinicianOnly)
{
    // Two of the first clinician's visits and one of a clinician who is not here wait; uploads fail for now.
    storeVisit(clinician);
    storeVisit(clinician);
    storeVisit(absent);
    emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
    AppModel &app = launch();

    // Nobody signed in: every visit waiting counts, as before.
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("3 visits have not reached Velmora yet. They will retry next time you open the app."));

    // The first clinician: their two visits, and their own failed attempt.
    signIn(clinician);
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("2 visits have not reached Velmora yet. They will retry next time you open the app."));
    EXPECT_EQ(app.delivery().statusForSignedIn().kind, Status::Case::failed);

    // The service ends their session; the sign-out it brings tells of it while nobody is signed in.
    emulator.clearRules();
    emulator.expireAccessTokens();
    emulator.revokeRefreshTokens();
    test::runSync(app.delivery().sweep());
    ASSERT_TRUE(test::waitUntil([&] { return !app.session().isSignedIn(); }));
    EXPECT_EQ(app.delivery().statusForSignedIn(),
        Status::failed(APIError::sessionExpired().message(), Recording::accountHash(QString::fromLatin1(clinician))));
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("3 visits have not reached Velmora yet. They will retry next time you open the app."));

    // A colleague who has recorded nothing signs in while the service is well again: nothing of the others'.
    signIn(colleague);
    EXPECT_EQ(app.delivery().statusForSignedIn(), Status::idle());
    EXPECT_EQ(app.quitWarning(), std::nullopt);
    EXPECT_EQ(app.delivery().pending().size(), 3) << "the others' visits wait on this computer";

    // The colleague's own visit, and its outcome, are theirs to see.
    emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
    const Recording own = storeVisit(colleague);
    test::runSync(app.delivery().deliver(own));
    EXPECT_EQ(app.delivery().statusForSignedIn().kind, Status::Case::failed);
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("1 visit has not reached Velmora yet. It will retry next time you open the app."));
    EXPECT_TRUE(emulator.recordings().empty());
}

} // namespace
} // namespace velmora
