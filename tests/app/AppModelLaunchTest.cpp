#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tests/support/Coro.h"
#include "tests/support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmora {
namespace {

constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";

class AppModelLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator.isListening());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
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
        test::waitUntil([] { return false; }, 50ms);
    }

    AppModel &launch(std::optional<QList<LaunchPreflight::Problem>> problems = QList<LaunchPreflight::Problem> {},
        std::function<bool()> holdsInstanceLock = {})
    {
        AppModel::Configuration configuration;
        configuration.holdsInstanceLock = std::move(holdsInstanceLock);
        configuration.preflightProblems = std::move(problems);
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        model = AppModel::make(configuration);
        return *model;
    }

    /// A finished visit of the account awaiting upload, written straight into the recordings folder.
    Recording storeVisit(std::optional<QString> account)
    {
        Recording recording;
        recording.id = QUuid::createUuid();
        recording.startedAt = Date::now().addingSeconds(-120);
        recording.endedAt = recording.startedAt.addingSeconds(60);
        recording.state = Recording::State::awaitingUpload();
        recording.startMode = CaptureMode::visit;
        if (account)
            recording.account = Recording::accountHash(*account);
        const QString folder = StorageLocations::recordingsFolderURL();
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("mac-20260101-100000.wav"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32 * 1024, '\1'));
        file.close();
        MixResult mix;
        mix.url = QUrl::fromLocalFile(path);
        mix.frames = 16000 * 60;
        mix.duration = 60.0;
        mix.contributed = { SourceKind::systemAudio, SourceKind::microphone };
        recording.mixed = mix;
        CaptureQuality quality;
        quality.visitDuration = 60.0;
        quality.mixedDuration = 60.0;
        quality.droppedSamples = { { SourceKind::systemAudio, 0 }, { SourceKind::microphone, 0 } };
        quality.sleptSeconds = 0.0;
        recording.quality = quality;
        IssueReporter issues;
        RecordingStore(folder, issues).upsert(recording);
        return recording;
    }

    test::TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelLaunchTest, StoredVisitsShowBeforeRestoreAndASignedOutLaunchLoadsNoAccount)
{
    const Recording stored = storeVisit(std::nullopt);
    AppModel &app = launch();

    ASSERT_EQ(app.recent().entries().size(), 1);
    EXPECT_FALSE(app.session().isRestored());

    ASSERT_TRUE(test::waitUntil([&] { return app.session().isRestored(); }));
    EXPECT_FALSE(app.session().isSignedIn());
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(app.account().state(), AccountStatus::State::idle());
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), 0);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 0);
    EXPECT_TRUE(app.store().all().size() == 1 && app.store().all().front().id == stored.id);
}

TEST_F(AppModelLaunchTest, ASignedInLaunchDeliversTheWaitingVisitAndLoadsTheAccount)
{
    {
        AppModel &first = launch();
        ASSERT_TRUE(test::waitUntil([&] { return first.session().isRestored(); }));
        test::runSync(first.session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
        ASSERT_TRUE(first.session().isSignedIn());
        model.reset();
        test::waitUntil([] { return false; }, 100ms);
    }
    const Recording stored = storeVisit(QString::fromLatin1(clinician));

    AppModel &app = launch();
    ASSERT_TRUE(
        test::waitUntil([&] { return emulator.requestCount(QStringLiteral("recordings/from-storage")) == 1; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return app.store().all().empty(); }, 5s));
    EXPECT_TRUE(app.session().isSignedIn());
    ASSERT_TRUE(test::waitUntil([&] { return app.account().state() == AccountStatus::State::loaded(); }));
    EXPECT_GE(emulator.requestCount(QStringLiteral("auth/me")), 1);
    Q_UNUSED(stored);
}

TEST_F(AppModelLaunchTest, PreflightProblemsBecomeIssuesInOrderWithTheirSeverities)
{
    using Code = LaunchPreflight::ProblemCode::Case;
    const QList<LaunchPreflight::Problem> problems {
        { { Code::outsideApplications, {} }, QStringLiteral("Not installed."), QStringLiteral("Install it."), true },
        { { Code::systemTooOld, {} }, QStringLiteral("Too old."), QStringLiteral("Upgrade."), false },
    };
    AppModel &app = launch(problems);

    EXPECT_TRUE(app.hasTelemetry());
    EXPECT_EQ(app.preflightProblems(), problems);
    ASSERT_TRUE(test::waitUntil([&] { return app.issueLog().entries().size() == 2; }));
    // Newest first.
    const CaptureIssue &second = app.issueLog().entries().at(0);
    const CaptureIssue &first = app.issueLog().entries().at(1);
    EXPECT_EQ(first.severity, CaptureIssue::Severity::degraded);
    EXPECT_EQ(first.message, QStringLiteral("Not installed."));
    EXPECT_EQ(first.metadata, (CaptureIssue::Metadata { { QStringLiteral("remedy"), QStringLiteral("Install it.") } }));
    EXPECT_EQ(second.severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(second.code, CaptureIssue::Code::preflightFailed);
    EXPECT_EQ(second.message, QStringLiteral("Too old."));
}

TEST_F(AppModelLaunchTest, LeftoversOfAnEarlierRunAreRemovedOnlyByTheInstanceHoldingTheLock)
{
    const auto makeFile = [](const QString &folder, const QString &name) {
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    const QString staged = makeFile(StorageLocations::mixingFolderURL(), QStringLiteral("mac-staged.wav"));
    const QString leftover
        = makeFile(StorageLocations::recordingsFolderURL(), QStringLiteral(".recordings.json-Ab12Cd"));

    launch({}, [] { return false; });
    EXPECT_TRUE(QFile::exists(staged));
    EXPECT_TRUE(QFile::exists(leftover));
    test::waitUntil([&] { return model->session().isRestored(); });
    model.reset();

    launch({}, [] { return true; });
    EXPECT_FALSE(QFile::exists(staged));
    EXPECT_FALSE(QFile::exists(leftover));
}

TEST_F(AppModelLaunchTest, HeldReasonFollowsTheEffectiveSummary)
{
    struct Case
    {
        std::optional<API::SubscriptionSummary> summary;
        HeldReason expected;
    };
    const auto usage = [](double used, double limit) {
        return API::SubscriptionSummary { true, std::nullopt, API::UsageSummary { used, limit } };
    };
    const Case cases[] = {
        { std::nullopt, HeldReason::unknown },
        { API::SubscriptionSummary { false, std::nullopt, API::UsageSummary { 20, 10 } }, HeldReason::noSubscription },
        { usage(5, 0), HeldReason::unknown },
        { usage(10, 10), HeldReason::atLimit },
        { usage(-1, 10), HeldReason::unknown },
    };
    for (const Case &c : cases)
        EXPECT_EQ(heldReason(c.summary), c.expected);
}

TEST_F(AppModelLaunchTest, NothingIsPausedOrFailingWhileIdle)
{
    AppModel &app = launch();
    app.issues().report(CaptureIssue(
        CaptureIssue::Severity::failed, CaptureIssue::Code::visitStoreFailed, QStringLiteral("Could not save.")));
    ASSERT_TRUE(test::waitUntil([&] { return !app.issueLog().entries().isEmpty(); }));
    EXPECT_FALSE(app.isPaused());
    EXPECT_TRUE(app.visitFailures().isEmpty());
}

} // namespace
} // namespace velmora
