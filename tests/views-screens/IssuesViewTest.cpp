/*
 * Tests the issues screen through the model its constructor takes. Each test feeds the model lists
 * of stranded recordings, issue groups or recent entries, lets the view rebuild, then finds child
 * widgets by object name and checks their texts, tones and visibility. Clicks on row controls are
 * judged by what the model records: deletions, reveals, opened panes, folder openings and retries.
 * The view never touches files or system settings. The helpers give every item a fixed size and
 * time, so formatted texts can be compared exactly.
 */
#include "VelmoraCaptureCore/views/screens/IssuesView.h"
#include "VelmoraCaptureCore/views/kit/SymbolLabel.h"
#include "VelmoraCaptureCore/views/screens/IssueRow.h"
#include "VelmoraCaptureCore/views/screens/MiddleElidedLabel.h"
#include "VelmoraCaptureCore/views/screens/StrandedRow.h"
#include "tests/views-screens/ScreenTestSupport.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::child;
using test::shows;

// Builds a stranded recording with the given name in a recordings directory, with a fixed size and
// modification time. Two calls with the same name give equal fields, so a fresh copy's id can look
// up a row made from an earlier copy.
StrandedRecording file(const QString &name, StrandedRecording::Reason reason = StrandedRecording::Reason::notListed)
{
    StrandedRecording item;
    item.url = QUrl::fromLocalFile(QStringLiteral("/home/clinician/.local/share/VelmoraCapture/Recordings/") + name);
    item.reason = reason;
    // The test expects 1,920,044 bytes to read "1.9 MB". That rounding only holds with 1,000-based
    // units (1.92); 1,024-based units would give 1.83.
    item.byteCount = 1'920'044;
    // A midday UTC time stays on the same calendar day in the pinned local zone, so the shown date
    // does not shift across midnight.
    item.modifiedAt = QDateTime(QDate(2026, 3, 7), QTime(12, 30), QTimeZone::utc());
    return item;
}

// Builds a one-issue group whose count, metadata and severity the caller may set. Metadata keys
// such as "visit", "remedy", "device" or "availableBytes" steer what the row shows.
IssueGroup group(CaptureIssue::Code code, const QString &message, int count = 1, CaptureIssue::Metadata metadata = {},
    CaptureIssue::Severity severity = CaptureIssue::Severity::degraded)
{
    CaptureIssue issue(severity, code, message, std::move(metadata));
    // Times show in the pinned local zone, one hour ahead of UTC at this moment, so 08:05 UTC
    // reads "9:05 AM".
    issue.occurredAt = QDateTime(QDate(2026, 12, 14), QTime(8, 5), QTimeZone::utc());
    return { issue, count };
}

class IssuesViewTest : public ::testing::Test
{
protected:
    // Visibility is judged up to the view rather than the screen. The first test never shows the
    // view, yet it expects sections to count as shown.
    bool showing(const char *name) { return shows(view->findChild<QWidget *>(QString::fromLatin1(name)), view.get()); }

    // Declared before view, so it is built first for the view's constructor and is destroyed after
    // the view.
    StandInIssuesScreenModel model;
    std::unique_ptr<IssuesView> view = std::make_unique<IssuesView>(model);
};

TEST_F(IssuesViewTest, SectionsHeadersFootnoteAndDividersFollowTheTwoLists)
{
    // Each row gives how many stranded files and issue groups to feed, which sections should then
    // show, and how many dividers the view reports.
    struct Case
    {
        int stranded;
        int groups;
        bool strandedSection, allGood, problemsHeader, problems, footnote;
        int dividers;
    };
    // Problems without stranded files show the list but no header. Only the stranded-only case
    // hides the footnote. The last row repeats the first, so rows made by earlier cases must be
    // removed again.
    const Case cases[] = {
        { 0, 0, false, true, false, false, true, 0 },
        { 2, 0, true, false, false, false, false, 3 },
        { 0, 2, false, false, false, true, true, 3 },
        { 1, 3, true, false, true, true, true, 6 },
        { 0, 0, false, true, false, false, true, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stranded << " stranded, " << c.groups << " groups");
        QList<StrandedRecording> stranded;
        for (int i = 0; i < c.stranded; ++i)
            stranded << file(QStringLiteral("mac-%1.wav").arg(i));
        QList<IssueGroup> groups;
        for (int i = 0; i < c.groups; ++i)
            groups << group(CaptureIssue::Code::mixFailed, QStringLiteral("Problem %1").arg(i));
        model.setStranded(stranded);
        model.setDigest(groups);
        test::settle();
        EXPECT_EQ(showing("strandedSection"), c.strandedSection);
        EXPECT_EQ(showing("allGood"), c.allGood);
        EXPECT_EQ(showing("problemsHeader"), c.problemsHeader);
        EXPECT_EQ(showing("problemList"), c.problems);
        EXPECT_EQ(showing("footnote"), c.footnote);
        EXPECT_EQ(view->dividerCount(), c.dividers);
        // Both lists are replaced on every pass, and row counts must equal the list sizes. This
        // proves that shrinking a list drops surplus rows instead of keeping them beside new ones.
        EXPECT_EQ(view->findChildren<StrandedRow *>().size(), c.stranded);
        EXPECT_EQ(view->findChildren<IssueRow *>().size(), c.groups);
    }
    // After the loop the view is back in the empty state, and the headers' texts are read even
    // though they are hidden then.
    EXPECT_EQ(test::text(view.get(), QStringLiteral("allGood")), QStringLiteral("Everything looks good."));
    EXPECT_EQ(test::text(view.get(), QStringLiteral("footnote")),
        QStringLiteral("Only covers since Velmora Capture last started."));
    EXPECT_EQ(test::text(view.get(), QStringLiteral("strandedHeader")), QStringLiteral("Recordings needing attention"));
    EXPECT_EQ(test::text(view.get(), QStringLiteral("problemsHeader")), QStringLiteral("Recent problems"));
}

TEST_F(IssuesViewTest, ScansWhenShownAndWhenAVisitStartsOrEnds)
{
    // Showing scans once, each visit boundary scans again, and hiding then showing scans anew, so
    // the count runs 1, 3, 4.
    view->show();
    EXPECT_EQ(model.scans, 1);
    model.visitBoundary();
    model.visitBoundary();
    EXPECT_EQ(model.scans, 3);
    view->hide();
    view->show();
    EXPECT_EQ(model.scans, 4);
}

TEST_F(IssuesViewTest, StrandedRowShowsTheFileAndKeepsItsConfirmationAcrossRescans)
{
    const StrandedRecording a = file(QStringLiteral("mac-20260307-133000-microphone.wav"));
    // b has a different reason, no modification time and a size under a kilobyte. It covers the
    // "—" placeholder date and the plain-bytes size.
    StrandedRecording b
        = file(QStringLiteral("mac-20260307-140000-system.wav"), StrandedRecording::Reason::unreadableEntry);
    b.modifiedAt.reset();
    b.byteCount = 812;
    model.setStranded({ a, b });
    StrandedRow *rowA = view->strandedRow(a.id());
    StrandedRow *rowB = view->strandedRow(b.id());
    ASSERT_TRUE(rowA && rowB);
    EXPECT_EQ(test::text(rowA, QStringLiteral("fileName")), QStringLiteral("mac-20260307-133000-microphone.wav"));
    EXPECT_EQ(test::text(rowA, QStringLiteral("date")), QStringLiteral("Mar 7"));
    EXPECT_EQ(test::text(rowA, QStringLiteral("size")), QStringLiteral("1.9 MB"));
    EXPECT_EQ(test::text(rowA, QStringLiteral("explanation")),
        QStringLiteral("This file isn't in the recording list, so Velmora won't send it."));
    EXPECT_EQ(child<CaptureLabel>(rowA, QStringLiteral("explanation"))->toneName(), QStringLiteral("amber"));
    EXPECT_EQ(test::text(rowB, QStringLiteral("date")), QStringLiteral("—"));
    EXPECT_EQ(test::text(rowB, QStringLiteral("size")), QStringLiteral("812 bytes"));
    EXPECT_EQ(test::text(rowB, QStringLiteral("explanation")),
        QStringLiteral("This recording was made by a different version of Velmora and can't be read."));
    EXPECT_EQ(child(rowA, QStringLiteral("showInFolder"))->toolTip(),
        QStringLiteral("Reveal this file in the recordings folder"));
    EXPECT_EQ(child(rowA, QStringLiteral("delete"))->toolTip(), QStringLiteral("Delete this file from this computer"));

    // Delete opens a confirmation on each row independently. Keep closes only its own row's, and
    // nothing reaches the model before confirmDelete.
    test::click(rowA, QStringLiteral("delete"));
    test::click(rowB, QStringLiteral("delete"));
    EXPECT_TRUE(rowA->isConfirmingDelete() && rowB->isConfirmingDelete());
    EXPECT_EQ(test::text(rowA, QStringLiteral("confirmationMessage")),
        QStringLiteral("Permanently delete this file? It only exists on this computer."));
    test::click(rowB, QStringLiteral("keep"));
    EXPECT_FALSE(rowB->isConfirmingDelete());
    EXPECT_TRUE(model.deleted.isEmpty());

    // A rescan that puts a new file first must reuse the existing row objects, matched by id. So
    // the pointer for a stays the same, and its open confirmation survives.
    model.setStranded({ file(QStringLiteral("mac-new.wav")), a, b });
    EXPECT_EQ(view->strandedRow(a.id()), rowA);
    EXPECT_TRUE(rowA->isConfirmingDelete()) << "a rescan keeps the open confirmation";
    EXPECT_FALSE(view->strandedRow(file(QStringLiteral("mac-new.wav")).id())->isConfirmingDelete());

    // Revealing hands only b's URL to the model and leaves a's confirmation untouched.
    test::click(rowB, QStringLiteral("showInFolder"));
    EXPECT_EQ(model.revealed, QList<QUrl> { b.url });
    EXPECT_TRUE(rowA->isConfirmingDelete()) << "revealing another file leaves the confirmation open";
    // Confirming closes the confirmation and hands exactly a's record to the model.
    test::click(rowA, QStringLiteral("confirmDelete"));
    EXPECT_FALSE(rowA->isConfirmingDelete());
    ASSERT_EQ(model.deleted.size(), 1);
    EXPECT_EQ(model.deleted[0], a);
}

TEST_F(IssuesViewTest, ALongFileNameKeepsItsBeginningAndEndAndTheDateStaysWhole)
{
    const StrandedRecording item = file(
        QStringLiteral("mac-20260307-133000-a-very-long-name-that-cannot-fit-in-a-narrow-popover-microphone.wav"));
    model.setStranded({ item });
    // The narrow width forces the long name to elide in the middle: the shown text must contain
    // U+2026 and keep both its start and its ".wav" end.
    view->resize(260, 400);
    view->show();
    test::settle();
    auto *name = child<MiddleElidedLabel>(view->strandedRow(item.id()), QStringLiteral("fileName"));
    const QString shown = name->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("mac-2026"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".wav"))) << shown.toStdString();
    auto *date = child<CaptureLabel>(view->strandedRow(item.id()), QStringLiteral("date"));
    // The date label must be at least as wide as its text's advance, so the name gives up space
    // before the date does.
    EXPECT_GE(date->width(), date->fontMetrics().horizontalAdvance(date->text()));
}

TEST_F(IssuesViewTest, IssueRowsShowSeverityTimeCountVisitAndPreflightRemedy)
{
    RecentEntry visit;
    // This id serves only as the key that matches the group's "visit" metadata to a recent entry.
    visit.id = QStringLiteral("7D2C4C1E-0000-4000-8000-00000000000A");
    const IssueGroup upload = group(CaptureIssue::Code::uploadFailed, QStringLiteral("Couldn't send the visit."), 3,
        { { QStringLiteral("visit"), visit.id } });
    const IssueGroup preflight = group(CaptureIssue::Code::preflightFailed, QStringLiteral("Not installed properly."),
        1, { { QStringLiteral("remedy"), QStringLiteral("Install Velmora Capture again.") } },
        CaptureIssue::Severity::failed);
    model.setDigest({ upload, preflight });
    // Rows are looked up by the issue id written without braces.
    IssueRow *uploadRow = view->issueRow(upload.issue.id.toString(QUuid::WithoutBraces));
    IssueRow *preflightRow = view->issueRow(preflight.issue.id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(uploadRow && preflightRow);

    auto *message = child<SymbolLabel>(uploadRow, QStringLiteral("message"));
    EXPECT_EQ(message->text(), QStringLiteral("Couldn't send the visit."));
    // Degraded severity gives the amber tone; the failed preflight group below gives red.
    EXPECT_EQ(message->toneName(), QStringLiteral("amber"));
    // A count of 3 adds " ×3" after the time; the preflight group, with a count of 1, shows the
    // time alone.
    EXPECT_EQ(test::text(uploadRow, QStringLiteral("time")), QStringLiteral("9:05 AM ×3"));
    EXPECT_FALSE(shows(child(uploadRow, QStringLiteral("visit")), uploadRow)) << "the visit is not listed yet";
    EXPECT_FALSE(shows(child(uploadRow, QStringLiteral("preflightRemedy")), uploadRow));

    // The visit label appears only once the model lists an entry with that id. It reads
    // "Recording" while the entry has no title, follows a title change in the same row, and hides
    // again when the entry leaves.
    model.setRecentEntries({ visit });
    EXPECT_TRUE(shows(child(uploadRow, QStringLiteral("visit")), uploadRow));
    EXPECT_EQ(test::text(uploadRow, QStringLiteral("visit")), QStringLiteral("Recording"));
    visit.title = QStringLiteral("Knee review");
    model.setRecentEntries({ visit });
    EXPECT_EQ(test::text(uploadRow, QStringLiteral("visit")), QStringLiteral("Knee review"));
    model.setRecentEntries({});
    EXPECT_FALSE(shows(child(uploadRow, QStringLiteral("visit")), uploadRow));

    auto *failed = child<SymbolLabel>(preflightRow, QStringLiteral("message"));
    EXPECT_EQ(failed->toneName(), QStringLiteral("red"));
    EXPECT_EQ(test::text(preflightRow, QStringLiteral("time")), QStringLiteral("9:05 AM"));
    // The preflight remedy comes from the "remedy" metadata and shows as text, while its link
    // stays hidden.
    EXPECT_TRUE(shows(child(preflightRow, QStringLiteral("preflightRemedy")), preflightRow));
    EXPECT_EQ(
        test::text(preflightRow, QStringLiteral("preflightRemedy")), QStringLiteral("Install Velmora Capture again."));
    EXPECT_FALSE(shows(child(preflightRow, QStringLiteral("remedy")), preflightRow))
        << "a preflight problem has no link";
}

TEST_F(IssuesViewTest, EachRemedyLinkDoesItsOneThing)
{
    using Code = CaptureIssue::Code;
    // One group per remedy kind: a settings pane chosen by the "device" metadata, the login-items
    // pane, the recordings folder for a start failure carrying "availableBytes", a retry for
    // uploads, and none for a mix failure.
    const IssueGroup microphone = group(Code::permissionDenied, QStringLiteral("Microphone off."), 1,
        { { QStringLiteral("device"), QStringLiteral("microphone") } });
    const IssueGroup loginItem = group(Code::loginItemFailed, QStringLiteral("Login item failed."));
    const IssueGroup space = group(Code::captureStartFailed, QStringLiteral("No room."), 1,
        { { QStringLiteral("availableBytes"), QStringLiteral("1000") } });
    const IssueGroup upload = group(Code::uploadFailed, QStringLiteral("Upload failed."));
    const IssueGroup none = group(Code::mixFailed, QStringLiteral("Mix failed."));
    model.setDigest({ microphone, loginItem, space, upload, none });
    const auto rowOf = [&](const IssueGroup &g) { return view->issueRow(g.issue.id.toString(QUuid::WithoutBraces)); };

    EXPECT_EQ(test::text(rowOf(microphone), QStringLiteral("remedyPath")), QStringLiteral("Sound settings"));
    EXPECT_EQ(test::text(rowOf(microphone), QStringLiteral("remedy")), QStringLiteral("open settings"));
    test::click(rowOf(microphone), QStringLiteral("remedy"));
    EXPECT_EQ(test::text(rowOf(loginItem), QStringLiteral("remedyPath")), QStringLiteral("Startup Applications"));
    EXPECT_EQ(test::text(rowOf(loginItem), QStringLiteral("remedy")), QStringLiteral("open Startup Applications"));
    test::click(rowOf(loginItem), QStringLiteral("remedy"));
    // Panes are recorded in click order, microphone then login items.
    EXPECT_EQ(
        model.panes, (QList<SystemSettingsPane> { SystemSettingsPane::microphone, SystemSettingsPane::loginItems }));

    EXPECT_FALSE(shows(child(rowOf(space), QStringLiteral("remedyPath")), rowOf(space)));
    EXPECT_EQ(test::text(rowOf(space), QStringLiteral("remedy")), QStringLiteral("open recordings folder"));
    test::click(rowOf(space), QStringLiteral("remedy"));
    EXPECT_EQ(model.folderOpenings, 1);
    EXPECT_EQ(test::text(rowOf(upload), QStringLiteral("remedy")), QStringLiteral("try again now"));
    test::click(rowOf(upload), QStringLiteral("remedy"));
    test::click(rowOf(upload), QStringLiteral("remedy"));
    // Each click retries once, so two clicks give 2.
    EXPECT_EQ(model.retries, 2);

    // A mix failure has no remedy, so both the link and the path stay hidden.
    EXPECT_FALSE(shows(child(rowOf(none), QStringLiteral("remedy")), rowOf(none)));
    EXPECT_FALSE(shows(child(rowOf(none), QStringLiteral("remedyPath")), rowOf(none)));
}

TEST_F(IssuesViewTest, WithoutASettingsProgramASettingsRemedySaysWhereToGoInsteadOfLinking)
{
    using Code = CaptureIssue::Code;
    // With no settings program, each settings remedy becomes an instruction sentence in the path
    // label and loses its link. Remedies such as retry keep their link.
    model.settingsProgram = false;
    const IssueGroup microphone = group(Code::permissionDenied, QStringLiteral("Microphone off."), 1,
        { { QStringLiteral("device"), QStringLiteral("microphone") } });
    const IssueGroup loginItem = group(Code::loginItemFailed, QStringLiteral("Login item failed."));
    const IssueGroup upload = group(Code::uploadFailed, QStringLiteral("Upload failed."));
    model.setDigest({ microphone, loginItem, upload });
    const auto rowOf = [&](const IssueGroup &g) { return view->issueRow(g.issue.id.toString(QUuid::WithoutBraces)); };
    const struct
    {
        // Held by reference to the groups above, which outlive the loop.
        const IssueGroup &group;
        QString instruction;
    } cases[] = {
        { microphone, QStringLiteral("Open your desktop's Sound settings.") },
        { loginItem, QStringLiteral("Open your desktop's Startup Applications.") },
    };
    for (const auto &c : cases) {
        IssueRow *row = rowOf(c.group);
        EXPECT_TRUE(shows(child(row, QStringLiteral("remedyPath")), row));
        EXPECT_EQ(test::text(row, QStringLiteral("remedyPath")), c.instruction);
        EXPECT_FALSE(shows(child(row, QStringLiteral("remedy")), row)) << "no link that could do nothing";
    }
    EXPECT_TRUE(shows(child(rowOf(upload), QStringLiteral("remedy")), rowOf(upload))) << "other remedies stay";
}

} // namespace
} // namespace velmora
