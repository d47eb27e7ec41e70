/*
 * Checks the pure functions behind the issues screen. IssuesScreenLayout chooses sections from the
 * stranded and issue-group counts, StrandedRowContent turns a StrandedRecording into name, date,
 * explanation and size texts, and IssueRowContent derives a row's time, symbol, visit title,
 * preflight remedy and remedy link from an IssueGroup. Each text-producing call takes the same
 * pinned ScreenFormats, so the expected strings do not depend on the machine's locale or time
 * zone.
 */
#include "VelmoraCaptureCore/views/screens/IssueRowContent.h"
#include "VelmoraCaptureCore/views/screens/IssuesScreenLayout.h"
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"
#include "VelmoraCaptureCore/views/screens/StrandedRowContent.h"

#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

const ScreenFormats &formats()
{
    // A function-local static is built once and shared by every test. US English fixes month names
    // and the 12-hour clock, and Berlin fixes the offset, so an issue stamped 08:05 UTC reads 9:05
    // AM.
    static const ScreenFormats pinned(
        QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    return pinned;
}

TEST(IssuesScreenLayoutTest, SectionsHeadersAndFootnoteFollowTheTwoLists)
{
    struct Case
    {
        int stranded;
        int groups;
        // The expected layout, with its fields in the order named by the comment on the table.
        IssuesScreenLayout layout;
    };
    // stranded section, problems header, problem rows, all good, footnote, dividers
    const Case cases[] = {
        { 0, 0, { false, false, false, true, true, 0 } },
        { 2, 0, { true, false, false, false, false, 3 } },
        { 0, 3, { false, false, true, false, true, 4 } },
        { 1, 1, { true, true, true, false, true, 4 } },
        { 0, 20, { false, false, true, false, true, 21 } },
    };
    // With two stranded files and no groups, neither the all-good row nor the footnote appears.
    // With nothing at all, only those two appear and there are no dividers. With no stranded
    // files, the divider count is one more than the group count, 3 giving 4 and 20 giving 21.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stranded << " stranded, " << c.groups << " groups");
        EXPECT_EQ(IssuesScreenLayout::make(c.stranded, c.groups), c.layout);
    }
}

TEST(StrandedRowContentTest, NameDateExplanationAndSize)
{
    StrandedRecording item;
    item.url = QUrl::fromLocalFile(QStringLiteral("/data/Recordings/mac-20260307-133000-microphone.wav"));
    item.reason = StrandedRecording::Reason::notListed;
    // This is 5.76 million bytes, which the expectation rounds to "5.8 MB", so sizes are counted
    // in powers of 1000 with one decimal.
    item.byteCount = 5'760'044;
    item.modifiedAt = QDateTime(QDate(2026, 3, 7), QTime(12, 30), QTimeZone::utc());
    StrandedRowContent row = StrandedRowContent::make(item, formats());
    EXPECT_EQ(row.fileName, QStringLiteral("mac-20260307-133000-microphone.wav"));
    EXPECT_EQ(row.dateText, QStringLiteral("Mar 7"));
    EXPECT_EQ(row.explanation, QStringLiteral("This file isn't in the recording list, so Velmora won't send it."));
    EXPECT_EQ(row.sizeText, QStringLiteral("5.8 MB"));

    item.reason = StrandedRecording::Reason::unreadableEntry;
    // Without a modification time the date falls back to a dash, and a zero size is spelled out in
    // bytes.
    item.modifiedAt.reset();
    item.byteCount = 0;
    row = StrandedRowContent::make(item, formats());
    EXPECT_EQ(row.dateText, QStringLiteral("—"));
    EXPECT_EQ(row.explanation,
        QStringLiteral("This recording was made by a different version of Velmora and can't be read."));
    EXPECT_EQ(row.sizeText, QStringLiteral("0 bytes"));
}

CaptureIssue issue(CaptureIssue::Code code, CaptureIssue::Metadata metadata = {},
    CaptureIssue::Severity severity = CaptureIssue::Severity::degraded)
{
    CaptureIssue made(severity, code, QStringLiteral("Something happened."), std::move(metadata));
    // A fixed instant keeps the time text predictable: 08:05 UTC is 9:05 AM in Berlin, which is
    // one hour ahead in winter.
    made.occurredAt = QDateTime(QDate(2026, 12, 14), QTime(8, 5), QTimeZone::utc());
    return made;
}

TEST(IssueRowContentTest, TimeAloneForOneIssueAndWithTheCountForMore)
{
    IssueGroup group { issue(CaptureIssue::Code::uploadFailed), 1 };
    // A count of one shows only the time; larger counts append a multiplication sign and the
    // number.
    EXPECT_EQ(IssueRowContent::timeAndCountText(group, formats()), QStringLiteral("9:05 AM"));
    group.count = 3;
    EXPECT_EQ(IssueRowContent::timeAndCountText(group, formats()), QStringLiteral("9:05 AM ×3"));
    group.count = 12;
    EXPECT_EQ(IssueRowContent::timeAndCountText(group, formats()), QStringLiteral("9:05 AM ×12"));
}

TEST(IssueRowContentTest, SeverityGivesSymbolAndTint)
{
    const IssueRowContent degraded
        = IssueRowContent::make({ issue(CaptureIssue::Code::ringOverrun), 1 }, {}, formats());
    EXPECT_EQ(degraded.symbol, ScreenSymbol::warning);
    EXPECT_FALSE(degraded.isFailure);
    const IssueRowContent failed = IssueRowContent::make(
        { issue(CaptureIssue::Code::ringOverrun, {}, CaptureIssue::Severity::failed), 1 }, {}, formats());
    EXPECT_EQ(failed.symbol, ScreenSymbol::failure);
    EXPECT_TRUE(failed.isFailure);
    EXPECT_EQ(failed.message, QStringLiteral("Something happened."));
}

TEST(IssueRowContentTest, TheVisitIsNamedOnlyWhileTheRecentListHoldsIt)
{
    RecentEntry titled;
    titled.id = QStringLiteral("0F1E2D3C-0000-4000-8000-000000000001");
    titled.title = QStringLiteral("Knee review");
    RecentEntry untitled;
    untitled.id = QStringLiteral("0F1E2D3C-0000-4000-8000-000000000002");
    RecentEntry emptyTitle;
    emptyTitle.id = QStringLiteral("0F1E2D3C-0000-4000-8000-000000000003");
    emptyTitle.title = QString();
    const QList<RecentEntry> entries { titled, untitled, emptyTitle };
    const auto visit = [](const QString &id) {
        return issue(CaptureIssue::Code::uploadFailed, { { QStringLiteral("visit"), id } });
    };
    // An issue without "visit" metadata has no title. A matching entry gives its own title, and
    // one whose title is missing or empty gives the generic "Recording".
    EXPECT_EQ(IssueRowContent::visitTitleFor(issue(CaptureIssue::Code::uploadFailed), entries), std::nullopt);
    EXPECT_EQ(IssueRowContent::visitTitleFor(visit(titled.id), entries), QStringLiteral("Knee review"));
    EXPECT_EQ(IssueRowContent::visitTitleFor(visit(untitled.id), entries), QStringLiteral("Recording"));
    EXPECT_EQ(IssueRowContent::visitTitleFor(visit(emptyTitle.id), entries), QStringLiteral("Recording"));
    // Plain equality: no case folding, no partial match.
    EXPECT_EQ(IssueRowContent::visitTitleFor(visit(titled.id.toLower()), entries), std::nullopt);
    EXPECT_EQ(IssueRowContent::visitTitleFor(visit(titled.id.left(8)), entries), std::nullopt);
    // An empty recent list names nothing, even when the id is otherwise an exact match.
    EXPECT_EQ(IssueRowContent::visitTitleFor(visit(titled.id), {}), std::nullopt);
}

TEST(IssueRowContentTest, PreflightRemedyTextOnlyForPreflightProblems)
{
    const CaptureIssue::Metadata remedy { { QStringLiteral("remedy"), QStringLiteral("Install it again.") } };
    // Remedy text needs both the preflightFailed code and a "remedy" key; either one alone gives
    // nullopt.
    EXPECT_EQ(
        IssueRowContent::make({ issue(CaptureIssue::Code::preflightFailed, remedy), 1 }, {}, formats()).preflightRemedy,
        QStringLiteral("Install it again."));
    EXPECT_EQ(IssueRowContent::make({ issue(CaptureIssue::Code::preflightFailed), 1 }, {}, formats()).preflightRemedy,
        std::nullopt);
    EXPECT_EQ(IssueRowContent::make({ issue(CaptureIssue::Code::mixFailed, remedy), 1 }, {}, formats()).preflightRemedy,
        std::nullopt);
}

TEST(IssueRowContentTest, EachRemedyHasItsLink)
{
    using Code = CaptureIssue::Code;
    using Remedy = IssueRowContent::Remedy;
    struct Case
    {
        const char *what;
        CaptureIssue issue;
        std::optional<Remedy> remedy;
    };
    // The "device" key picks the pane: "microphone" gives the microphone pane, while "speaker" and
    // no device both give system-audio recording. captureStartFailed points at the recordings
    // folder only when "availableBytes" is present, and preflightFailed gets no link even though
    // it can carry remedy text.
    const Case cases[] = {
        { "microphone denied",
            issue(Code::permissionDenied, { { QStringLiteral("device"), QStringLiteral("microphone") } }),
            Remedy { IssueRemedy::settings(SystemSettingsPane::microphone), QStringLiteral("Sound settings"),
                QStringLiteral("open settings") } },
        { "system audio denied",
            issue(Code::permissionDenied, { { QStringLiteral("device"), QStringLiteral("speaker") } }),
            Remedy { IssueRemedy::settings(SystemSettingsPane::systemAudioRecording), QStringLiteral("Sound settings"),
                QStringLiteral("open settings") } },
        { "denied, no device", issue(Code::permissionDenied),
            Remedy { IssueRemedy::settings(SystemSettingsPane::systemAudioRecording), QStringLiteral("Sound settings"),
                QStringLiteral("open settings") } },
        { "no room", issue(Code::captureStartFailed, { { QStringLiteral("availableBytes"), QStringLiteral("12") } }),
            Remedy { IssueRemedy::recordingsFolder(), {}, QStringLiteral("open recordings folder") } },
        { "start failed", issue(Code::captureStartFailed),
            Remedy { IssueRemedy::settings(SystemSettingsPane::systemAudioRecording), QStringLiteral("Sound settings"),
                QStringLiteral("open settings") } },
        { "login item", issue(Code::loginItemFailed),
            Remedy { IssueRemedy::settings(SystemSettingsPane::loginItems), QStringLiteral("Startup Applications"),
                QStringLiteral("open Startup Applications") } },
        { "upload", issue(Code::uploadFailed),
            Remedy { IssueRemedy::retryUpload(), {}, QStringLiteral("try again now") } },
        { "store", issue(Code::visitStoreFailed),
            Remedy { IssueRemedy::recordingsFolder(), {}, QStringLiteral("open recordings folder") } },
        { "cleanup", issue(Code::localCleanupFailed),
            Remedy { IssueRemedy::recordingsFolder(), {}, QStringLiteral("open recordings folder") } },
        { "no remedy", issue(Code::mixFailed), std::nullopt },
        { "preflight", issue(Code::preflightFailed), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IssueRowContent::make({ c.issue, 1 }, {}, formats()).remedy, c.remedy);
    }
    // settingsPathText also maps panes that no case in the table uses.
    EXPECT_EQ(
        IssueRowContent::settingsPathText(SystemSettingsPane::notifications), QStringLiteral("Notification settings"));
}

} // namespace
} // namespace velmora
