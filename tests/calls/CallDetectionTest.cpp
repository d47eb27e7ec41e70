/*
 * Tests call detection from the bottom up. ConferencingApp resolves a process identifier to a
 * named application. CallPrompt derives titles, ids and breadcrumb data from a kind and an
 * application. CallDetector turns successive per-process audio snapshots into started, ended and
 * suppressed events. Every timestamp is an offset in seconds from one base instant, taken through
 * at(). Each detector table row builds its own detector, so a dismissal in one row cannot affect
 * the next.
 */
#include "VelmoraCaptureCore/calls/CallDetector.h"
#include "VelmoraCaptureCore/calls/CallPrompt.h"
#include "VelmoraCaptureCore/calls/ConferencingApp.h"

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora;

namespace {

// Expected applications, compared by value with what the lookup and the detector return. The
// boolean is what CallPrompt reports under the breadcrumb key "browser": true for Chrome here,
// false for the others.
const ConferencingApp zoom { QStringLiteral("Zoom"), false };
const ConferencingApp chrome { QStringLiteral("Chrome"), true };
const ConferencingApp faceTime { QStringLiteral("FaceTime"), false };

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

// Converts a seconds offset to whole milliseconds after t0, so fractions count. For example,
// at(299.9) is t0 plus 299900 ms, which the "just under 300 s" row depends on.
QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// A one-process snapshot with both flags set. The first flag is input (recording) and the second
// is output (playing), as the rows "only plays" and "browser main plays, helper records" show. One
// process doing both is the smallest snapshot that counts as a call.
std::vector<ProcessAudioState> inCall(const QString &bundleID)
{
    return { { bundleID, true, true } };
}

using Case = CallDetector::Event::Case;

} // namespace

// Lookup matches the whole identifier, case-sensitively. Upper-case, extended, truncated and empty
// identifiers all miss. Helper, daemon and GPU-process identifiers map to their application's
// entry.
TEST(ConferencingAppTest, LooksUpWholeIdentifiersExactly)
{
    const struct
    {
        const char *identifier;
        std::optional<ConferencingApp> app;
    } rows[] = {
        { "com.google.Chrome.helper", chrome },
        { "com.apple.avconferenced", faceTime },
        { "com.apple.WebKit.GPU", ConferencingApp { QStringLiteral("Safari"), true } },
        { "us.zoom.xos", zoom },
        { "US.ZOOM.XOS", std::nullopt },
        { "us.zoom.xos.helper", std::nullopt },
        { "us.zoom", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ConferencingApp::forBundleID(QString::fromLatin1(row.identifier)), row.app) << row.identifier;
    // The two Teams identifiers must resolve to the same result, whatever that is.
    EXPECT_EQ(ConferencingApp::forBundleID(QStringLiteral("com.microsoft.teams")),
        ConferencingApp::forBundleID(QStringLiteral("com.microsoft.teams2")));
    // The table has 17 identifiers but only 9 distinct names, so several identifiers share one
    // application.
    EXPECT_EQ(ConferencingApp::byBundleID().size(), 17);
    QSet<QString> names;
    for (const ConferencingApp &app : ConferencingApp::byBundleID())
        names.insert(app.name);
    EXPECT_EQ(names.size(), 9);
}

// Title and id depend only on kind and application. The third field changes neither of them, but
// it still takes part in equality, as the paused/stop pair below shows.
TEST(CallPromptTest, TitlesIdsAndBreadcrumbsFollowKindAndApplication)
{
    const struct
    {
        CallPrompt prompt;
        const char *title;
        const char *id;
    } rows[] = {
        { { CallPrompt::Kind::start, zoom, false }, "Zoom call detected.", "start-Zoom" },
        { { CallPrompt::Kind::start, chrome, false }, "Chrome is using your microphone.", "start-Chrome" },
        { { CallPrompt::Kind::stop, zoom, true }, "The Zoom call ended.", "stop-Zoom" },
        { { CallPrompt::Kind::stop, chrome, false }, "Chrome stopped using your microphone.", "stop-Chrome" },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.prompt.title(), QString::fromUtf8(row.title));
        EXPECT_EQ(row.prompt.id(), QString::fromUtf8(row.id));
    }
    const CallPrompt stop { CallPrompt::Kind::stop, chrome, false };
    EXPECT_EQ(stop.breadcrumbData(),
        (QMap<QString, QString> { { QStringLiteral("kind"), QStringLiteral("stop") },
            { QStringLiteral("app"), QStringLiteral("Chrome") },
            { QStringLiteral("browser"), QStringLiteral("true") } }));
    const CallPrompt paused { CallPrompt::Kind::stop, chrome, true };
    EXPECT_EQ(paused.id(), stop.id());
    EXPECT_EQ(paused.title(), stop.title());
    EXPECT_NE(paused, stop);
    // Raw kind values are matched case-sensitively, so "Start" yields no kind.
    EXPECT_EQ(CallPrompt::kindFromRawValue(u"start"), CallPrompt::Kind::start);
    EXPECT_EQ(CallPrompt::kindFromRawValue(u"stop"), CallPrompt::Kind::stop);
    EXPECT_EQ(CallPrompt::kindFromRawValue(u"Start"), std::nullopt);
}

// Input and output are grouped by application, not by process. A browser's main process playing
// and its helper recording together make a call. Input from one application and output from
// another do not. Unknown identifiers are ignored.
TEST(CallDetectorTest, ACallNeedsInputAndOutputOfOneApplication)
{
    const struct
    {
        const char *name;
        std::vector<ProcessAudioState> snapshot;
        QSet<ConferencingApp> expected;
    } rows[] = {
        { "one process both ways", inCall(QStringLiteral("us.zoom.xos")), { zoom } },
        { "browser main plays, helper records",
            { { QStringLiteral("com.google.Chrome"), false, true },
                { QStringLiteral("com.google.Chrome.helper"), true, false } },
            { chrome } },
        { "only plays", { { QStringLiteral("us.zoom.xos"), false, true } }, {} },
        { "input of one app, output of another",
            { { QStringLiteral("us.zoom.xos"), true, false }, { QStringLiteral("com.google.Chrome"), false, true } },
            {} },
        { "unknown application", inCall(QStringLiteral("org.example.Player")), {} },
        { "two applications",
            { { QStringLiteral("us.zoom.xos"), true, true }, { QStringLiteral("com.apple.FaceTime"), true, true } },
            { zoom, faceTime } },
    };
    for (const auto &row : rows)
        EXPECT_EQ(CallDetector::appsInCall(row.snapshot), row.expected) << row.name;
}

// update reports only transitions: repeating the same snapshot at(1) yields no events. When
// several applications start or end in one update, their order is not fixed, hence the sort by
// name before comparing.
TEST(CallDetectorTest, StartsEndsAndForgetsCalls)
{
    CallDetector detector;
    const auto zoomCall = inCall(QStringLiteral("us.zoom.xos"));
    EXPECT_EQ(detector.update(zoomCall, at(0)), (std::vector<CallDetector::Event> { { Case::started, zoom } }));
    EXPECT_TRUE(detector.update(zoomCall, at(1)).empty());
    EXPECT_TRUE(detector.isInCall(zoom));

    auto both = zoomCall;
    both.push_back({ QStringLiteral("com.apple.FaceTime"), true, true });
    both.push_back({ QStringLiteral("com.google.Chrome"), true, true });
    auto events = detector.update(both, at(2));
    std::sort(events.begin(), events.end(), [](auto &a, auto &b) { return a.app.name < b.app.name; });
    EXPECT_EQ(events, (std::vector<CallDetector::Event> { { Case::started, chrome }, { Case::started, faceTime } }));

    // A snapshot holding only FaceTime ends both Chrome and Zoom in one update.
    events = detector.update(inCall(QStringLiteral("com.apple.FaceTime")), at(3));
    std::sort(events.begin(), events.end(), [](auto &a, auto &b) { return a.app.name < b.app.name; });
    EXPECT_EQ(events, (std::vector<CallDetector::Event> { { Case::ended, chrome }, { Case::ended, zoom } }));
    EXPECT_FALSE(detector.isInCall(zoom));
    // Never dismissed: forgotten in the update that ended its call.
    EXPECT_EQ(detector.trackedCount(), 1);
}

// Each row starts the call, dismisses it, ends it, then restarts it. A restart 30 s after the end
// is suppressed, while one 61 s after the end starts normally. A dismissal 300 s old no longer
// suppresses, even though the end was only 50 s earlier, whereas 299.9 s still does. A restart
// timed before the dismissal, with the clock set back, is suppressed.
TEST(CallDetectorTest, ADismissalSuppressesTheNextCallWithinItsWindows)
{
    const auto zoomCall = inCall(QStringLiteral("us.zoom.xos"));
    const struct
    {
        const char *name;
        double dismissedAt;
        double endedAt;
        double restartedAt;
        Case expected;
    } rows[] = {
        { "within both windows", 0, 10, 40, Case::suppressed },
        { "61 s after the end", 0, 10, 71, Case::started },
        { "dismissal 300 s old", 0, 250, 300, Case::started },
        { "dismissal just under 300 s", 0, 250, 299.9, Case::suppressed },
        { "clock set back", 100, 110, 50, Case::suppressed },
    };
    for (const auto &row : rows) {
        CallDetector detector;
        // The call starts one second before the earlier of dismissal and end, so it is running
        // when dismissed. For example, the clock-set-back row starts it at 99.
        detector.update(zoomCall, at(std::min(row.dismissedAt, row.endedAt) - 1));
        detector.dismiss(zoom, at(row.dismissedAt));
        // Dismissing hides the call from activeCalls at once, while it is still running.
        EXPECT_TRUE(detector.activeCalls(at(row.dismissedAt)).empty()) << row.name;
        EXPECT_EQ(detector.update({}, at(row.endedAt)), (std::vector<CallDetector::Event> { { Case::ended, zoom } }))
            << row.name;
        EXPECT_EQ(detector.update(zoomCall, at(row.restartedAt)),
            (std::vector<CallDetector::Event> { { row.expected, zoom } }))
            << row.name;
        EXPECT_TRUE(detector.isInCall(zoom)) << row.name;
        // A suppressed restart still counts for isInCall but stays out of activeCalls. A started
        // restart appears in it.
        EXPECT_EQ(detector.activeCalls(at(row.restartedAt)).empty(), row.expected == Case::suppressed) << row.name;
    }
}

// A dismissal with no running call is timed from the dismissal itself. The empty update at 1
// yields no ended event because nothing was in a call. A restart 59 s later is suppressed, while
// one at 60 s starts.
TEST(CallDetectorTest, ADismissalWithoutARecordCountsAsAJustEndedCall)
{
    const auto zoomCall = inCall(QStringLiteral("us.zoom.xos"));
    for (const auto &[after, expected] : { std::pair { 59.0, Case::suppressed }, std::pair { 60.0, Case::started } }) {
        CallDetector detector;
        detector.dismiss(zoom, at(0));
        EXPECT_TRUE(detector.update({}, at(1)).empty());
        EXPECT_EQ(detector.update(zoomCall, at(after)), (std::vector<CallDetector::Event> { { expected, zoom } }))
            << after;
    }
}

// Zoom, dismissed at 2, is missing from activeCalls at 3 while FaceTime shows. At 302, 300 s after
// the dismissal, Zoom is listed again without any new update.
TEST(CallDetectorTest, ADismissedCallStaysOutOfTheActiveCallsUntilTheDismissalExpires)
{
    CallDetector detector;
    detector.update(inCall(QStringLiteral("us.zoom.xos")), at(0));
    detector.update(
        { { QStringLiteral("us.zoom.xos"), true, true }, { QStringLiteral("com.apple.FaceTime"), true, true } }, at(1));
    detector.dismiss(zoom, at(2));
    EXPECT_EQ(detector.activeCalls(at(3)), std::vector<ConferencingApp> { faceTime });
    EXPECT_TRUE(detector.isInCall(zoom));
    auto active = detector.activeCalls(at(302));
    std::sort(active.begin(), active.end(), [](auto &a, auto &b) { return a.name < b.name; });
    EXPECT_EQ(active, (std::vector<ConferencingApp> { faceTime, zoom }));
}
