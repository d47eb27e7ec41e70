/*
 * Tests CallNotifier against a FakeNotifications server on the session bus. It covers how prompts
 * are posted (ids, replacement, text, actions, sound hints and breadcrumbs) and which action
 * signals become answers. It also covers the behaviour with no server or one that appears later,
 * and how CallPromptBanner reposts a start prompt when the server lacks the persistence
 * capability. Each test creates its own server and notifier. runSync waits for a notifier
 * coroutine to finish before the test reads results.
 */
#include "VelmoraCaptureCore/calls/CallNotifier.h"
#include "VelmoraCaptureCore/calls/CallPromptBanner.h"

#include "CallsFixtures.h"
#include "support/FakeNotifications.h"
#include "support/QStringPrinter.h"
#include "support/Services.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using Kind = CallPrompt::Kind;
using Response = CallPromptNotifying::Response;

namespace {

const ConferencingApp zoom { QStringLiteral("Zoom"), false };
const ConferencingApp chrome { QStringLiteral("Chrome"), true };

// Records every response callback in arrival order so a test can compare the whole sequence. The
// callback captures this, so an Answers must outlive the notifier it is attached to.
struct Answers
{
    std::vector<std::pair<Kind, Response>> received;
    void attach(CallNotifier &notifier)
    {
        notifier.setOnResponse([this](Kind kind, Response response) { received.emplace_back(kind, response); });
    }
};

} // namespace

TEST(CallNotifierTest, OneNotificationPerKindWithItsActionsBodyAndSound)
{
    VELMORA_REQUIRE_SERVICES();
    FakeNotifications server;
    ASSERT_TRUE(server.isReady());
    Breadcrumbs crumbs;
    CallNotifier notifier;

    // The second argument to post sets the suppress-sound hint. With false the hint is absent, as
    // in posted[0]; with true it is present and true, as in posted[1]. A second start prompt
    // replaces the first and keeps its id.
    runSync(notifier.post({ Kind::start, zoom, false }, false));
    runSync(notifier.post({ Kind::start, chrome, false }, true));
    runSync(notifier.post({ Kind::stop, zoom, true }, true));
    ASSERT_TRUE(server.waitForNotifications(3));
    const auto posted = server.notifications();
    EXPECT_EQ(posted[0].replacesID(), 0u);
    EXPECT_EQ(posted[1].replacesID(), posted[0].id());
    EXPECT_EQ(posted[1].id(), posted[0].id());
    // A stop prompt keeps an id of its own and does not replace the start prompt.
    EXPECT_EQ(posted[2].replacesID(), 0u);
    EXPECT_NE(posted[2].id(), posted[0].id());

    EXPECT_EQ(posted[0].summary(), QStringLiteral("Zoom call detected."));
    EXPECT_EQ(posted[0].body(), QStringLiteral("Start Visit?"));
    EXPECT_EQ(posted[0].actions(),
        (QStringList { QStringLiteral("accepted"), QStringLiteral("Start Visit"), QStringLiteral("declined"),
            QStringLiteral("Not Now") }));
    EXPECT_FALSE(posted[0].hints().contains(u"suppress-sound"));
    // A browser start prompt carries a different body from a dedicated call application's.
    EXPECT_EQ(posted[1].body(), QStringLiteral("If this is a telehealth visit, Velmora can record it."));
    EXPECT_TRUE(posted[1].hints().value(u"suppress-sound").toBool());
    EXPECT_EQ(posted[2].summary(), QStringLiteral("The Zoom call ended."));
    EXPECT_EQ(posted[2].body(), QStringLiteral("Velmora is paused, not stopped."));
    EXPECT_EQ(posted[2].actions(),
        (QStringList { QStringLiteral("accepted"), QStringLiteral("End Recording"), QStringLiteral("declined"),
            QStringLiteral("Keep Recording") }));

    // After a successful post against a server with default capabilities, the notifier is
    // authorized, not denied and not transient.
    EXPECT_EQ(notifier.isAuthorized(), true);
    EXPECT_FALSE(notifier.isDenied());
    EXPECT_FALSE(notifier.isTransient());
    // One breadcrumb per post. The second, for the silent Chrome prompt, records silent true and
    // transient false.
    const auto crumbsPosted = crumbs.with(QStringLiteral("Call notification posted"));
    ASSERT_EQ(crumbsPosted.size(), 3);
    EXPECT_EQ(crumbsPosted[1].value(QStringLiteral("silent")), QStringLiteral("true"));
    EXPECT_EQ(crumbsPosted[1].value(QStringLiteral("transient")), QStringLiteral("false"));
    EXPECT_EQ(crumbsPosted[1].value(QStringLiteral("app")), QStringLiteral("Chrome"));
}

// Of the first four signals, only the server's "declined" on the stop id becomes an answer. The
// impostor's action is ignored even though it is addressed to this process, and so are the
// "default" action and an id matching no open prompt.
TEST(CallNotifierTest, AnswersCountOnlyFromTheServerForOurOpenPromptsAndNamedActions)
{
    VELMORA_REQUIRE_SERVICES();
    FakeNotifications server;
    FakeNotifications impostor(FakeNotifications::Role::impostor);
    ASSERT_TRUE(server.isReady() && impostor.isReady());
    CallNotifier notifier;
    Answers answers;
    answers.attach(notifier);
    runSync(notifier.post({ Kind::start, zoom, false }, false));
    runSync(notifier.post({ Kind::stop, chrome, false }, false));
    ASSERT_TRUE(server.waitForNotifications(2));
    const quint32 start = server.notifications()[0].id();
    const quint32 stop = server.notifications()[1].id();
    const QString self = QDBusConnection::sessionBus().baseService();

    impostor.sendAction(start, QStringLiteral("accepted"), self);
    server.sendAction(start, QStringLiteral("default"));
    // start + stop + 10 is an id that matches neither open prompt.
    server.sendAction(start + stop + 10, QStringLiteral("accepted"));
    server.sendAction(stop, QStringLiteral("declined"));
    // Waiting for the first answer before sending the real "accepted" fixes the order the
    // expectation below relies on.
    ASSERT_TRUE(waitUntil([&] { return !answers.received.empty(); }));
    server.sendAction(start, QStringLiteral("accepted"));
    ASSERT_TRUE(waitUntil([&] { return answers.received.size() >= 2; }));
    EXPECT_EQ(answers.received,
        (std::vector<std::pair<Kind, Response>> {
            { Kind::stop, Response::declined }, { Kind::start, Response::accepted } }));
    EXPECT_TRUE(runSync(notifier.isDelivered(Kind::start)));

    // Withdrawing sends close for the start id, the server's third call after the two notify
    // calls.
    notifier.withdraw(Kind::start);
    EXPECT_FALSE(runSync(notifier.isDelivered(Kind::start)));
    ASSERT_TRUE(server.waitForCalls(3));
    EXPECT_EQ(server.calls().back().method, QStringLiteral("close"));
    EXPECT_EQ(server.calls().back().id(), start);
    // An answer to a withdrawn prompt is dropped; a closed stop prompt is no longer delivered.
    server.sendAction(start, QStringLiteral("accepted"));
    // A closed signal for the stop id makes isDelivered report it gone.
    server.sendClosed(stop, 2);
    EXPECT_TRUE(waitUntil([&] { return !runSync(notifier.isDelivered(Kind::stop)); }));
    EXPECT_EQ(answers.received.size(), 2u);
}

// With no server on the bus, post is skipped: it leaves one "skipped" breadcrumb with reason
// unauthorized, none posted, reports denied, and requestAuthorization returns false.
TEST(CallNotifierTest, WithoutAServerNothingIsPostedAndNotificationsCountAsDenied)
{
    VELMORA_REQUIRE_SERVICES();
    Breadcrumbs crumbs;
    CallNotifier notifier;
    runSync(notifier.post({ Kind::start, zoom, false }, false));
    EXPECT_EQ(notifier.isAuthorized(), false);
    EXPECT_TRUE(notifier.isDenied());
    EXPECT_FALSE(runSync(notifier.requestAuthorization()));
    const auto skipped = crumbs.with(QStringLiteral("Call notification skipped"));
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].value(QStringLiteral("reason")), QStringLiteral("unauthorized"));
    EXPECT_TRUE(crumbs.with(QStringLiteral("Call notification posted")).isEmpty());

    // A server that appears later is found by the next post.
    FakeNotifications server(FakeNotifications::Role::owner, QStringLiteral("actions"));
    ASSERT_TRUE(server.isReady());
    runSync(notifier.post({ Kind::start, zoom, false }, false));
    EXPECT_TRUE(server.waitForNotifications(1));
    EXPECT_EQ(notifier.isAuthorized(), true);
    EXPECT_TRUE(notifier.isTransient());
}

// For each server kind, the banner shows one start prompt, and each report carries (denied,
// transient). With persistence there is a single notify and one (false, false) report. Without it
// the banner closes the prompt, posts it afresh (replacing nothing), reports (false, true) twice,
// and then posts nothing more.
TEST(CallNotifierTest, ABannerRepostsOnceWhereTheServerCannotKeepNotifications)
{
    VELMORA_REQUIRE_SERVICES();
    for (const bool persistent : { false, true }) {
        FakeNotifications server(FakeNotifications::Role::owner,
            persistent ? QStringLiteral("actions,persistence") : QStringLiteral("actions"));
        ASSERT_TRUE(server.isReady());
        CallNotifier notifier;
        CallPromptBanner banner(notifier, 50ms, 300ms);
        const CallPrompt prompt { Kind::start, zoom, false };
        std::vector<std::pair<bool, bool>> reports;
        banner.show(
            prompt, [] { return true; }, [] { return false; },
            [&](bool denied, bool transient) { reports.emplace_back(denied, transient); });
        ASSERT_TRUE(server.waitForNotifications(1));
        if (persistent)
            ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
        else // the repost: withdrawn, then posted afresh
            ASSERT_TRUE(waitUntil([&] { return server.calls().size() >= 3 && reports.size() >= 2; }));
        // Three repeat intervals more, in which nothing else is posted.
        waitUntil([] { return false; }, 900ms);
        const auto calls = server.calls();
        if (persistent) {
            EXPECT_EQ(calls.size(), 1u);
            EXPECT_EQ(reports, (std::vector<std::pair<bool, bool>> { { false, false } }));
            continue;
        }
        // Expects exactly notify, close of that same id, then a new notify, and no further repeat.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].method, QStringLiteral("close"));
        EXPECT_EQ(calls[1].id(), calls[0].id());
        EXPECT_EQ(calls[2].method, QStringLiteral("notify"));
        EXPECT_EQ(calls[2].replacesID(), 0u);
        EXPECT_EQ(reports, (std::vector<std::pair<bool, bool>> { { false, true }, { false, true } }));
    }
}
