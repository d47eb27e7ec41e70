#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <set>

using velmora::CaptureIssue;
using velmora::IssueRemedy;
using velmora::SystemSettingsPane;
using Code = CaptureIssue::Code;
using Severity = CaptureIssue::Severity;

namespace {

TEST(CaptureIssueTest, RawValuesAreTheCaseNamesAndOnlyThoseAreAccepted)
{
    const auto &codes = CaptureIssue::allCodes();
    ASSERT_EQ(codes.size(), 18);
    EXPECT_EQ(CaptureIssue::rawValue(Code::ringOverrun), QStringLiteral("ringOverrun"));
    EXPECT_EQ(CaptureIssue::rawValue(Code::sleptDuringCapture), QStringLiteral("sleptDuringCapture"));
    EXPECT_EQ(CaptureIssue::rawValue(Code::keychainWriteFailed), QStringLiteral("keychainWriteFailed"));
    std::set<QString> names;
    for (Code code : codes) {
        const QString raw = CaptureIssue::rawValue(code);
        names.insert(raw);
        EXPECT_EQ(CaptureIssue::codeFromRawValue(raw), code) << raw.toStdString();
    }
    EXPECT_EQ(names.size(), 18u);
    for (const char *bad : { "", "RingOverrun", "ringoverrun", " mixFailed", "mixFailed ", "7" })
        EXPECT_EQ(CaptureIssue::codeFromRawValue(QString::fromLatin1(bad)), std::nullopt) << bad;

    EXPECT_EQ(CaptureIssue::rawValue(Severity::degraded), QStringLiteral("degraded"));
    EXPECT_EQ(CaptureIssue::rawValue(Severity::failed), QStringLiteral("failed"));
    EXPECT_EQ(CaptureIssue::severityFromRawValue(QStringLiteral("failed")), Severity::failed);
    EXPECT_EQ(CaptureIssue::severityFromRawValue(QStringLiteral("Failed")), std::nullopt);
}

TEST(CaptureIssueTest, NewRecordsGetFreshIdsAndTheCurrentTime)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const CaptureIssue a(Severity::failed, Code::mixFailed, QStringLiteral("m"));
    const CaptureIssue b(Severity::failed, Code::mixFailed, QStringLiteral("m"));
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
    EXPECT_GE(a.occurredAt, before);
    EXPECT_LE(a.occurredAt, QDateTime::currentDateTimeUtc());
}

TEST(CaptureIssueTest, ExpectedFailures)
{
    const std::set<Code> expected { Code::outputDeviceChanged, Code::inputConfigChanged, Code::sleptDuringCapture,
        Code::permissionDenied };
    for (Code code : CaptureIssue::allCodes()) {
        if (code == Code::sourceProducedNothing)
            continue;
        const CaptureIssue issue(Severity::failed, code, QStringLiteral("m"));
        EXPECT_EQ(issue.isExpected(), expected.count(code) == 1) << CaptureIssue::rawValue(code).toStdString();
    }

    struct Case
    {
        CaptureIssue::Metadata metadata;
        bool expected;
    };
    const Case cases[] = {
        { {}, true },
        { { { QStringLiteral("silent"), QString() }, { QStringLiteral("skipped"), QString() } }, true },
        { { { QStringLiteral("source"), QStringLiteral("microphone") } }, true },
        { { { QStringLiteral("silent"), QStringLiteral("microphone") } }, false },
        { { { QStringLiteral("skipped"), QStringLiteral("systemAudio") } }, false },
        { { { QStringLiteral("silent"), QString() }, { QStringLiteral("skipped"), QStringLiteral(" ") } }, false },
    };
    for (const auto &c : cases) {
        const CaptureIssue issue(Severity::failed, Code::sourceProducedNothing, QStringLiteral("m"), c.metadata);
        EXPECT_EQ(issue.isExpected(), c.expected) << QStringList(c.metadata.values()).join(u',').toStdString();
    }
}

TEST(CaptureIssueTest, Remedies)
{
    using Metadata = CaptureIssue::Metadata;
    const auto microphonePane = IssueRemedy::settings(SystemSettingsPane::microphone);
    const auto systemAudioPane = IssueRemedy::settings(SystemSettingsPane::systemAudioRecording);
    struct Case
    {
        Code code;
        Metadata metadata;
        std::optional<IssueRemedy> remedy;
    };
    const Case cases[] = {
        { Code::permissionDenied, { { QStringLiteral("device"), QStringLiteral("microphone") } }, microphonePane },
        { Code::permissionDenied, { { QStringLiteral("device"), QStringLiteral("Microphone") } }, systemAudioPane },
        { Code::permissionDenied, { { QStringLiteral("device"), QStringLiteral("systemAudio") } }, systemAudioPane },
        { Code::permissionDenied, {}, systemAudioPane },
        { Code::captureStartFailed, { { QStringLiteral("availableBytes"), QString() } },
            IssueRemedy::recordingsFolder() },
        { Code::captureStartFailed, { { QStringLiteral("availableBytes"), QStringLiteral("1024") } },
            IssueRemedy::recordingsFolder() },
        { Code::captureStartFailed, { { QStringLiteral("error"), QStringLiteral("x") } }, systemAudioPane },
        { Code::loginItemFailed, {}, IssueRemedy::settings(SystemSettingsPane::loginItems) },
        { Code::uploadFailed, {}, IssueRemedy::retryUpload() },
        { Code::visitStoreFailed, {}, IssueRemedy::recordingsFolder() },
        { Code::localCleanupFailed, {}, IssueRemedy::recordingsFolder() },
    };
    std::set<Code> withRemedy;
    for (const auto &c : cases) {
        const CaptureIssue issue(Severity::failed, c.code, QStringLiteral("m"), c.metadata);
        EXPECT_EQ(issue.remedy(), c.remedy) << CaptureIssue::rawValue(c.code).toStdString();
        withRemedy.insert(c.code);
    }
    for (Code code : CaptureIssue::allCodes()) {
        if (withRemedy.count(code) == 0) {
            EXPECT_EQ(CaptureIssue(Severity::failed, code, QStringLiteral("m")).remedy(), std::nullopt)
                << CaptureIssue::rawValue(code).toStdString();
        }
    }
    EXPECT_NE(microphonePane, systemAudioPane);
}

TEST(CaptureIssueTest, FailedSinceTakesTheTwoNewestFailuresOfTheVisit)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const auto issue = [&](Severity severity, Code code, int secondsAfterStart, const char *message) {
        CaptureIssue made(severity, code, QString::fromLatin1(message));
        made.occurredAt = start.addSecs(secondsAfterStart);
        return made;
    };
    // Newest first, as the issue log keeps them.
    const QList<CaptureIssue> issues {
        issue(Severity::failed, Code::uploadFailed, 50, "upload"),
        issue(Severity::degraded, Code::ringOverrun, 40, "degraded"),
        issue(Severity::failed, Code::deleteFailed, 35, "delete"),
        issue(Severity::failed, Code::mixFailed, 30, "first"),
        issue(Severity::failed, Code::outputDeviceChanged, 20, "second"),
        issue(Severity::failed, Code::inputConfigChanged, 0, "third, at the start"),
        issue(Severity::failed, Code::mixFailed, -1, "before"),
    };
    const auto messages = [](const QList<CaptureIssue> &list) {
        QStringList result;
        for (const auto &i : list)
            result.append(i.message);
        return result;
    };
    EXPECT_EQ(messages(CaptureIssue::failedSince(issues, start)), (QStringList { "first", "second" }));
    EXPECT_EQ(messages(CaptureIssue::failedSince(issues, start.addSecs(25))), (QStringList { "first" }));
    EXPECT_EQ(
        messages(CaptureIssue::failedSince(issues.mid(4), start)), (QStringList { "second", "third, at the start" }));
    EXPECT_TRUE(CaptureIssue::failedSince(issues, std::nullopt).isEmpty());
    EXPECT_TRUE(CaptureIssue::failedSince({}, start).isEmpty());
}

} // namespace
