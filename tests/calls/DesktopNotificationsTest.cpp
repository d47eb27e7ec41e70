/*
 * Tests DesktopNotifications against notification servers the test starts on the session bus.
 * Posting, replacing and closing must reach the server with the fields given. Action and close
 * signals must count only when they come from the current owner of the service name and concern
 * open notifications this client posted. With no server, calls must fail with an error, and a new
 * owner must make the old ids unknown. runSync drives each coroutine to completion, and Spy
 * records signal arguments so counts can be checked after events are processed.
 */
#include "Platform/DesktopNotifications.h"

#include "support/Coro.h"
#include "support/FakeNotifications.h"
#include "support/Services.h"

#include <QVariantList>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::FakeNotifications;
using velmora::test::runSync;
using velmora::test::waitUntil;

namespace {

// Records each emission's arguments.
struct Spy : std::vector<QVariantList>
{
    // Works for any two-argument signal of the client. Using the client as context ties the
    // connection to the client's thread and lifetime. Each emission is stored as its two arguments
    // in order.
    template<typename Signal> Spy(DesktopNotifications *sender, Signal signal)
    {
        QObject::connect(sender, signal, sender, [this](auto a, auto b) {
            push_back({ QVariant::fromValue(a), QVariant::fromValue(b) });
        });
    }
    int count() const { return int(size()); }
};

// replaces defaults to 0, which the server sees as a new notification; an earlier id asks to
// replace that one. The action list alternates keys and labels.
DesktopNotifications::Notification prompt(quint32 replaces = 0)
{
    DesktopNotifications::Notification n;
    n.appName = QStringLiteral("Velmora Capture");
    n.replacesID = replaces;
    n.summary = QStringLiteral("Zoom call detected.");
    n.body = QStringLiteral("Start Visit?");
    n.actions = { QStringLiteral("accepted"), QStringLiteral("Start Visit"), QStringLiteral("declined"),
        QStringLiteral("Not Now") };
    n.hints = { { QStringLiteral("suppress-sound"), true } };
    return n;
}

} // namespace

TEST(DesktopNotificationsTest, PostsReplacesAndClosesThroughTheServer)
{
    VELMORA_REQUIRE_SERVICES();
    FakeNotifications server;
    ASSERT_TRUE(server.isReady());
    DesktopNotifications client;

    // The owner is the server's unique bus name, and the capabilities this server returns must
    // include persistence.
    EXPECT_EQ(runSync(client.currentOwner()), server.uniqueName());
    const auto capabilities = runSync(client.capabilities());
    ASSERT_TRUE(capabilities);
    EXPECT_TRUE(capabilities->contains(QStringLiteral("persistence")));

    const DesktopNotifications::Posted first = runSync(client.notify(prompt()));
    ASSERT_TRUE(first.ok()) << qPrintable(first.error);
    EXPECT_TRUE(client.isOpen(first.id));
    // Replacing by first.id keeps the same id, and the client still counts it as open.
    const DesktopNotifications::Posted second = runSync(client.notify(prompt(first.id)));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.id, first.id);

    // The server saw replacesID 0 for the first call and first.id for the second, with actions,
    // hints and summary passed through unchanged.
    ASSERT_TRUE(server.waitForNotifications(2));
    const auto calls = server.notifications();
    EXPECT_EQ(calls[0].replacesID(), 0u);
    EXPECT_EQ(calls[1].replacesID(), first.id);
    EXPECT_EQ(calls[1].actions(), prompt().actions);
    EXPECT_EQ(calls[1].hints().value(u"suppress-sound").toBool(), true);
    EXPECT_EQ(calls[1].summary(), QStringLiteral("Zoom call detected."));

    // Set up before closing, so any closed emission from here on is counted.
    Spy closed(&client, &DesktopNotifications::notificationClosed);
    EXPECT_TRUE(runSync(client.closeNotification(first.id)));
    EXPECT_FALSE(client.isOpen(first.id));
    // A notification that is not ours is never closed for another client.
    EXPECT_FALSE(runSync(client.closeNotification(first.id + 100)));
    // At least three calls must reach the server, and the latest must be the close.
    ASSERT_TRUE(server.waitForCalls(3));
    EXPECT_EQ(server.calls().back().method, QStringLiteral("close"));
    // Our own close already took the id out; the server's echo of it is not reported again.
    QCoreApplication::processEvents();
    EXPECT_EQ(closed.count(), 0);
}

TEST(DesktopNotificationsTest, AnswersCountOnlyFromTheOwnerAndForOpenNotificationsOfOurs)
{
    VELMORA_REQUIRE_SERVICES();
    FakeNotifications server;
    // A second service instance that can signal the client but does not own the notification name.
    FakeNotifications impostor(FakeNotifications::Role::impostor);
    ASSERT_TRUE(server.isReady());
    ASSERT_TRUE(impostor.isReady());
    DesktopNotifications client;
    Spy actions(&client, &DesktopNotifications::actionInvoked);
    Spy closed(&client, &DesktopNotifications::notificationClosed);

    const auto posted = runSync(client.notify(prompt()));
    ASSERT_TRUE(posted.ok());
    // This process's unique bus name, used as the direct destination of the impostor's signals.
    const QString self = QDBusConnection::sessionBus().baseService();

    // Sent straight to us, so the bus's sender match cannot be what stops it.
    impostor.sendAction(posted.id, QStringLiteral("accepted"), self);
    impostor.sendClosed(posted.id, 2, self);
    // The owner, but about a notification we never posted.
    server.sendAction(posted.id + 7, QStringLiteral("accepted"));
    // Something that proves the earlier signals have been dispatched: the real answer.
    server.sendAction(posted.id, QStringLiteral("declined"));
    // Once the real answer arrives, processEvents flushes anything still queued. Exactly one
    // action must remain: declined from the owner for the posted id. No close is counted and the
    // notification stays open.
    ASSERT_TRUE(waitUntil([&] { return actions.count() >= 1; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(actions.count(), 1);
    EXPECT_EQ(actions.at(0).at(0).toUInt(), posted.id);
    EXPECT_EQ(actions.at(0).at(1).toString(), QStringLiteral("declined"));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(client.isOpen(posted.id));

    // A close from the owner takes the id out of the open set and is reported once.
    server.sendClosed(posted.id, 2);
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(client.isOpen(posted.id));
    // Closed notifications take no more answers.
    server.sendAction(posted.id, QStringLiteral("accepted"));
    server.sendClosed(posted.id, 2);
    // A new post still takes answers. The second recorded action is for again.id, and the repeated
    // close for the old id left the closed count at one.
    const auto again = runSync(client.notify(prompt()));
    ASSERT_TRUE(again.ok());
    server.sendAction(again.id, QStringLiteral("accepted"));
    ASSERT_TRUE(waitUntil([&] { return actions.count() == 2; }));
    EXPECT_EQ(actions.at(1).at(0).toUInt(), again.id);
    EXPECT_EQ(closed.count(), 1);
}

TEST(DesktopNotificationsTest, WithoutAServerNothingIsPostedAndNobodyIsTrusted)
{
    VELMORA_REQUIRE_SERVICES();
    DesktopNotifications client;
    // With no server, the owner is empty and capabilities is an empty optional. notify fails with
    // a non-empty error, and trustedSender is empty.
    EXPECT_TRUE(runSync(client.currentOwner()).isEmpty());
    EXPECT_FALSE(runSync(client.capabilities()));
    const auto posted = runSync(client.notify(prompt()));
    EXPECT_FALSE(posted.ok());
    EXPECT_FALSE(posted.error.isEmpty());
    EXPECT_TRUE(client.trustedSender().isEmpty());
}

TEST(DesktopNotificationsTest, ANewServerForgetsTheOldOnesNotifications)
{
    VELMORA_REQUIRE_SERVICES();
    DesktopNotifications client;
    quint32 id = 0;
    {
        // This server is destroyed at the end of the block. The client must follow the name to the
        // next owner and forget the id posted to the old one.
        FakeNotifications server;
        ASSERT_TRUE(server.isReady());
        const auto posted = runSync(client.notify(prompt()));
        ASSERT_TRUE(posted.ok());
        id = posted.id;
    }
    FakeNotifications next;
    ASSERT_TRUE(next.isReady());
    ASSERT_TRUE(waitUntil([&] { return client.trustedSender() == next.uniqueName(); }));
    EXPECT_FALSE(client.isOpen(id));
    const auto posted = runSync(client.notify(prompt()));
    ASSERT_TRUE(posted.ok());
    EXPECT_TRUE(client.isOpen(posted.id));
}

TEST(DesktopNotificationsTest, EscapesMarkupInBodies)
{
    // Ampersands and angle brackets become entities. The entities made for brackets are not
    // escaped again: "<b>" becomes "&lt;b&gt;", not "&amp;lt;b&amp;gt;".
    EXPECT_EQ(DesktopNotifications::escapeBody(QStringLiteral("<b>A & B</b>")),
        QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt;"));
}
