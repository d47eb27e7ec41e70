/*
 * Tests the issues screen built over a stranded-audio audit of a temporary recordings folder,
 * along with its issue log and the show-in-folder reveal. SetUp builds the fixture's services and
 * starts the log on the issue reporter. It then makes the audit, the screen model and the view,
 * each over the one before, and TearDown drops them in reverse. Tests write files into the folder
 * and show the view so the folder is scanned. They drive rows by clicking named child controls,
 * then check the disk, the rows and the log. The reveal tests use a fake file manager and a URL
 * recorder to see which path the reveal takes.
 */
#include "Platform/FileReveal.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/views/screens/AppIssuesScreenModel.h"
#include "VelmoraCaptureCore/views/screens/IssueRow.h"
#include "VelmoraCaptureCore/views/screens/IssuesView.h"
#include "VelmoraCaptureCore/views/screens/StrandedRow.h"
#include "tests/account/ServiceFixture.h"
#include "tests/support/Coro.h"
#include "tests/support/FakeFileManager.h"
#include "tests/views-screens/ScreenTestSupport.h"
#include "tests/views-screens/UrlRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmora {
namespace {

/// The issues screen over the real audit of a temporary recordings folder.
class StrandedAuditTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        // The fixture's setup must run first, because build() and the store, issues, recent and
        // delivery objects used below come from it.
        ServiceFixture::SetUp();
        build();
        // The log is started on the reporter before the audit and the screen exist, so every
        // report made later reaches log.entries() and log.digest().
        log.start(issues);
        audit = std::make_unique<StrandedAudioAudit>(*store, issues, folder.path());
        // Services gets a null in its last slot. Actions sets only its first callback, which
        // counts into folderOpenings, and leaves the other three empty.
        screenModel = std::make_unique<AppIssuesScreenModel>(
            AppIssuesScreenModel::Services { *audit, log, *recent, *delivery, nullptr },
            AppIssuesScreenModel::Actions { [this] { ++folderOpenings; }, {}, {}, {} });
        view = std::make_unique<IssuesView>(*screenModel);
    }
    void TearDown() override
    {
        // Reset in reverse order of construction, and before the fixture's teardown releases the
        // store the audit was built over.
        view.reset();
        screenModel.reset();
        audit.reset();
        ServiceFixture::TearDown();
    }

    // Writes bytes to name inside the folder, truncating any file already there, and returns the
    // full path. By default it writes 4096 bytes, each of value 1. A failed open records a
    // non-fatal failure, but the path is still returned.
    QString write(const QString &name, const QByteArray &bytes = QByteArray(4096, '\1'))
    {
        const QString path = QDir(folder.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Rows are keyed by the file URL's path rather than the raw local path. The lookup returns
    // null when the view lists no row for that file.
    StrandedRow *rowFor(const QString &path) { return view->strandedRow(QUrl::fromLocalFile(path).path()); }

    // Deleting takes two clicks on the row, delete and then confirmDelete. settle() lets the
    // resulting work and rescan finish before the caller checks. A failed ASSERT here returns only
    // from this helper.
    void confirmDelete(const QString &path)
    {
        StrandedRow *row = rowFor(path);
        ASSERT_TRUE(row) << path.toStdString();
        test::click(row, QStringLiteral("delete"));
        test::click(row, QStringLiteral("confirmDelete"));
        test::settle();
    }

    IssueLog log;
    std::unique_ptr<StrandedAudioAudit> audit;
    std::unique_ptr<AppIssuesScreenModel> screenModel;
    std::unique_ptr<IssuesView> view;
    int folderOpenings = 0;
};

TEST_F(StrandedAuditTest, ConfirmedDeleteRemovesTheFileAndTheScreenFollows)
{
    const QString path = write(QStringLiteral("mac-20260101-090000-microphone.wav"));
    view->show();
    // Showing the view scans the folder, so the file just written appears as a row.
    ASSERT_TRUE(rowFor(path)) << "shown: the folder is scanned";
    EXPECT_FALSE(test::shows(test::child(view.get(), QStringLiteral("allGood")), view.get()));

    confirmDelete(path);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(rowFor(path));
    EXPECT_TRUE(test::shows(test::child(view.get(), QStringLiteral("allGood")), view.get()));
    // An empty digest means the delete reported no problem.
    EXPECT_TRUE(log.digest().isEmpty());
}

TEST_F(StrandedAuditTest, AFileSwappedForALinkBetweenScanAndDeleteIsRefused)
{
    QTemporaryDir elsewhere;
    const QString precious = QDir(elsewhere.path()).filePath(QStringLiteral("precious.wav"));
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const QString path = write(QStringLiteral("mac-20260101-090000-system.wav"));
    view->show();
    ASSERT_TRUE(rowFor(path));

    // Between the scan and the delete, the listed file is replaced by a symlink to a file outside
    // the folder.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(precious, path));
    confirmDelete(path);

    EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link is not removed";
    QFile kept(precious);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me")) << "nor what it points at";
    // After refusing, the screen rescans, and a link is not listed as stranded.
    EXPECT_FALSE(rowFor(path)) << "the rescan after the refusal lists no link";
}

TEST_F(StrandedAuditTest, AFileARecordingTookUpBetweenScanAndDeleteIsKept)
{
    // The visit's mixed file lives in the recordings folder. Discarding the visit leaves its name
    // owned by no recording, and writing a file under that name makes it stranded.
    const Recording visit = addVisit();
    const QString path = visit.mixed->url.toLocalFile();
    store->discard(visit); // its file is stranded now...
    write(QFileInfo(path).fileName());
    view->show();
    ASSERT_TRUE(rowFor(path));

    // A copy under a new id names the same file again, so at delete time the audit must find it
    // owned and keep it.
    Recording again = visit;
    again.id = QUuid::createUuid();
    store->upsert(again); // ...and named again before the delete
    confirmDelete(path);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(rowFor(path)) << "rescanned: no longer stranded";
}

TEST_F(StrandedAuditTest, AProblemReportedWhileTheScreenIsOpenShowsAtOnceAndOnlyTheNewestTwentyShow)
{
    view->show();
    EXPECT_TRUE(test::shows(test::child(view.get(), QStringLiteral("allGood")), view.get()));
    const CaptureIssue first(
        CaptureIssue::Severity::degraded, CaptureIssue::Code::mixFailed, QStringLiteral("Problem 0"));
    issues.report(first);
    // Reports reach the log asynchronously, so the test waits for the first one before settling
    // the view.
    ASSERT_TRUE(test::waitUntil([&] { return log.digest().size() == 1; }));
    test::settle();
    EXPECT_TRUE(view->issueRow(log.digest()[0].issue.id.toString(QUuid::WithoutBraces)));
    EXPECT_FALSE(test::shows(test::child(view.get(), QStringLiteral("allGood")), view.get()));

    // 24 more reports, each with its own message, make 25 entries in all (Problem 0 to Problem
    // 24).
    for (int i = 1; i <= 24; ++i)
        issues.report(CaptureIssue(
            CaptureIssue::Severity::degraded, CaptureIssue::Code::mixFailed, QStringLiteral("Problem %1").arg(i)));
    ASSERT_TRUE(test::waitUntil([&] { return log.entries().size() == 25; }));
    test::settle();
    const QList<IssueRow *> rows = view->findChildren<IssueRow *>();
    // Only 20 rows are built for the 25 problems.
    EXPECT_EQ(rows.size(), 20);
    QStringList shown;
    for (const IssueGroup &group : log.digest())
        if (IssueRow *row = view->issueRow(group.issue.id.toString(QUuid::WithoutBraces)))
            shown << row->group().issue.message;
    EXPECT_EQ(shown.size(), 20);
    EXPECT_EQ(shown.first(), QStringLiteral("Problem 24")) << "the newest first";
    // Newest first with 20 shown means Problem 24 down to Problem 5 appear, so Problems 0 to 4 are
    // dropped.
    EXPECT_FALSE(shown.contains(QStringLiteral("Problem 4")));
}

TEST_F(StrandedAuditTest, ShowInFolderAsksTheFileManagerToShowTheFile)
{
    test::FakeFileManager manager;
    ASSERT_TRUE(manager.isReady());
    // The space in the name checks that the call carries the fully encoded file URL.
    const QString path = write(QStringLiteral("mac-20260101-090000 name with space.wav"));
    view->show();
    ASSERT_TRUE(rowFor(path));
    test::UrlRecorder folders(QStringLiteral("file"));

    test::click(rowFor(path), QStringLiteral("showInFolder"));
    EXPECT_EQ(manager.nextCall(),
        QStringLiteral("ShowItems ") + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)
            + QStringLiteral(" startup="));
    // The predicate is never true, so this only runs the event loop for 100 ms, giving a fallback
    // folder opening time to show up before the check.
    test::waitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(folders.opened.isEmpty()) << "no folder opened beside it";
}

TEST_F(StrandedAuditTest, WithoutAFileManagerTheFoldersOpenedInstead)
{
    const QString path = write(QStringLiteral("mac-20260101-090000-microphone.wav"));
    // The fallback opens the file's containing folder, not the file itself.
    const QUrl folderURL = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    {
        // One that refuses.
        test::FakeFileManager refusing(test::FakeFileManager::Answer::refuse);
        ASSERT_TRUE(refusing.isReady());
        test::UrlRecorder folders(QStringLiteral("file"));
        FileReveal::reveal(QUrl::fromLocalFile(path));
        // The refusing manager is still asked first, and the folder opens only after its refusal.
        EXPECT_TRUE(refusing.nextCall().startsWith(QStringLiteral("ShowItems ")));
        ASSERT_TRUE(test::waitUntil([&] { return !folders.opened.isEmpty(); }));
        EXPECT_EQ(folders.opened, QList<QUrl> { folderURL });
    }
    {
        // None on the bus.
        test::UrlRecorder folders(QStringLiteral("file"));
        FileReveal::reveal(QUrl::fromLocalFile(path));
        ASSERT_TRUE(test::waitUntil([&] { return !folders.opened.isEmpty(); }));
        EXPECT_EQ(folders.opened, QList<QUrl> { folderURL });
    }
}

} // namespace
} // namespace velmora
