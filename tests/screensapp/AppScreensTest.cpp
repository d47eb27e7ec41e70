#include "Platform/StorageLocations.h"
#include "Platform/XdgAutostart.h"
#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/app/AppUpdater.h"
#include "VelmoraCaptureCore/app/LoginItemModel.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/screens/IssueRow.h"
#include "VelmoraCaptureCore/views/screens/IssuesView.h"
#include "VelmoraCaptureCore/views/screens/RecentRow.h"
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "VelmoraCaptureCore/views/screens/SettingsRow.h"
#include "VelmoraCaptureCore/views/screens/SettingsRules.h"
#include "VelmoraCaptureCore/views/screens/SettingsView.h"
#include "VelmoraCaptureCore/views/screens/StrandedRow.h"
#include "tests/support/Coro.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace velmora {
namespace {

constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";

/// The popover's routes over the application model as the application builds it, against the emulator.
class AppScreensTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator.isListening());
        emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        KeychainTokenStore().clear();
        AppModel::Configuration configuration;
        configuration.preflightProblems.emplace();
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        model = AppModel::make(configuration);
        face = std::make_unique<AppPopoverModel>(*model);
        view = std::make_unique<MenuContentView>(*face, [] {});
        view->setAnimated(false);
        ASSERT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
        test::runSync(model->session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
        ASSERT_TRUE(model->session().isSignedIn());
        view->show();
    }
    void TearDown() override
    {
        view.reset();
        face.reset();
        if (model)
            test::waitUntil([&] { return model->session().isRestored(); });
        model.reset();
        KeychainTokenStore().clear();
    }

    void settle()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    test::TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppPopoverModel> face;
    std::unique_ptr<MenuContentView> view;
};

TEST_F(AppScreensTest, RecentListsTheServicesRecordingsAndDeletesOne)
{
    emulator.addRule({ "GET", QStringLiteral("recordings"), 1,
        emulator::ServiceEmulator::Reply { 200,
            QByteArray::fromStdString(json { { "recordings",
                                                 json::array({ { { "id", "srv-1" }, { "name", "Knee review" },
                                                     { "status", "completed" }, { "notes_count", 1 } } }) } }
                                          .dump()),
            {} } });
    view->open(CaptureRoute::recent);
    settle();
    auto *recent = qobject_cast<RecentView *>(view->currentScreen());
    ASSERT_TRUE(recent);
    ASSERT_TRUE(test::waitUntil([&] { return recent->row(QStringLiteral("srv-1")) != nullptr; }));
    RecentRow *row = recent->row(QStringLiteral("srv-1"));
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("status"))->text(), QStringLiteral("Note ready"));

    emulator.addRule(
        { "DELETE", QStringLiteral("recordings/srv-1"), 1, emulator::ServiceEmulator::Reply { 204, {}, {} } });
    row->findChild<QAbstractButton *>(QStringLiteral("delete"))->click();
    row->findChild<QAbstractButton *>(QStringLiteral("confirmDelete"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return recent->row(QStringLiteral("srv-1")) == nullptr; }));
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/srv-1"), "DELETE"), 1);
}

TEST_F(AppScreensTest, IssuesFindsAFilePutInTheFolderWhileClosedAndSettingsLeadsBackToIt)
{
    const QString folder = model->recordingsDirectory();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("mac-20260101-090000-microphone.wav"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, '\1'));
    }
    view->open(CaptureRoute::issues);
    settle();
    auto *issues = qobject_cast<IssuesView *>(view->currentScreen());
    ASSERT_TRUE(issues);
    ASSERT_TRUE(issues->strandedRow(QUrl::fromLocalFile(path).path())) << "shown: the folder is scanned";

    view->open(CaptureRoute::settings);
    settle();
    auto *settings = qobject_cast<SettingsView *>(view->currentScreen());
    ASSERT_TRUE(settings);
    // The count is the application model's attention count as the route was opened.
    EXPECT_EQ(settings->findChild<SettingsRow *>(QStringLiteral("issuesRow"))->title(),
        SettingsRules::issuesTitle(model->attentionCount()));
    EXPECT_FALSE(settings->findChild<QAbstractButton *>(QStringLiteral("checkNow"))->isEnabled())
        << "no update controller in a build that gets its updates from packages";

    settings->findChild<QAbstractButton *>(QStringLiteral("viewIssues"))->click();
    settle();
    issues = qobject_cast<IssuesView *>(view->currentScreen());
    ASSERT_TRUE(issues);
    StrandedRow *row = issues->strandedRow(QUrl::fromLocalFile(path).path());
    ASSERT_TRUE(row);
    row->findChild<QAbstractButton *>(QStringLiteral("delete"))->click();
    row->findChild<QAbstractButton *>(QStringLiteral("confirmDelete"))->click();
    settle();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(model->audit().stranded().isEmpty());
}

TEST_F(AppScreensTest, TheLoginSwitchWritesTheAutostartEntryAndUpdatesNeedAController)
{
    const XdgAutostart autostart;
    QFile::remove(autostart.entryPath());
    view->open(CaptureRoute::settings);
    settle();
    auto *settings = qobject_cast<SettingsView *>(view->currentScreen());
    ASSERT_TRUE(settings);
    auto *toggle = settings->findChild<QCheckBox *>(QStringLiteral("launchAtLogin"));
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());

    toggle->click();
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_TRUE(model->loginItem().launchesAtLogin());
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_FALSE(toggle->isChecked());

    EXPECT_EQ(model->updates().controller(), nullptr) << "a build without update entries";
    EXPECT_FALSE(settings->findChild<QAbstractButton *>(QStringLiteral("checkNow"))->isEnabled());
}

TEST_F(AppScreensTest, TheIssuesScreenRescansWhenAVisitStartsAndEnds)
{
    const QString folder = model->recordingsDirectory();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("mac-20260101-090000-system.wav"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, '\1'));
    }
    view->open(CaptureRoute::issues);
    settle();
    auto *issues = qobject_cast<IssuesView *>(view->currentScreen());
    ASSERT_TRUE(issues);
    ASSERT_TRUE(issues->strandedRow(QUrl::fromLocalFile(path).path()));

    // Gone behind the screen's back: only a rescan can tell.
    ASSERT_TRUE(QFile::remove(path));
    test::runSync(model->recorder().start(CaptureMode::dictation));
    ASSERT_EQ(model->recorder().state().kind(), Recorder::State::Case::capturing);
    settle();
    EXPECT_FALSE(issues->strandedRow(QUrl::fromLocalFile(path).path())) << "rescanned when the visit started";
    EXPECT_TRUE(model->audit().stranded().isEmpty()) << "the capture's own files are in use, not stranded";

    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, '\1'));
    }
    test::waitUntil([] { return false; }, 300ms);
    test::runSync(model->recorder().stop());
    ASSERT_TRUE(test::waitUntil([&] { return model->recorder().state().kind() == Recorder::State::Case::idle; }));
    settle();
    EXPECT_TRUE(issues->strandedRow(QUrl::fromLocalFile(path).path())) << "rescanned when the visit ended";
}

TEST_F(AppScreensTest, AVisitThatFailedIsNamedOnItsIssueRow)
{
    test::runSync(model->startVisit(CaptureMode::dictation));
    ASSERT_EQ(model->recorder().state().kind(), Recorder::State::Case::capturing);
    const QString visit = model->recorder().state().recording()->id.toString(QUuid::WithoutBraces).toUpper();
    test::waitUntil([] { return false; }, 500ms);
    // A file where the mixing folder should be: the mix cannot be staged, and the recorder reports it.
    QDir(StorageLocations::mixingFolderURL()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(StorageLocations::mixingFolderURL()).path()));
    QFile blocker(StorageLocations::mixingFolderURL());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::runSync(model->stopVisit());
    ASSERT_EQ(model->recorder().state().kind(), Recorder::State::Case::idle);

    // The popover opens again: the recent list now holds the kept visit.
    view->hide();
    settle();
    view->show();
    view->open(CaptureRoute::issues);
    settle();
    auto *issues = qobject_cast<IssuesView *>(view->currentScreen());
    ASSERT_TRUE(issues);
    const auto failedGroup = [&]() -> const IssueGroup * {
        for (const IssueGroup &group : model->issueLog().digest())
            if (group.issue.code == CaptureIssue::Code::mixFailed)
                return &group;
        return nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return failedGroup() != nullptr; }));
    EXPECT_EQ(failedGroup()->issue.metadata.value(QStringLiteral("visit")), visit);
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<RecentEntry> &entries = model->recent().entries();
        return std::any_of(entries.begin(), entries.end(), [&](const RecentEntry &entry) { return entry.id == visit; });
    }));
    settle();

    IssueRow *row = issues->issueRow(failedGroup()->issue.id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(row);
    auto *visitLine = row->findChild<QLabel *>(QStringLiteral("visit"));
    ASSERT_TRUE(visitLine);
    EXPECT_TRUE(visitLine->isVisibleTo(row)) << "the row names its visit";
    EXPECT_EQ(visitLine->text(), QStringLiteral("Recording")) << "the untitled visit's name";
}

} // namespace
} // namespace velmora
