/*
 * Tests deleting from the recent screen through the real FeedRecentScreenModel and RecentView,
 * built on the fixture's recent feed and delivery coordinator, with the service emulator answering
 * each request. SetUp builds the fixture, forces the network monitor into the disconnected state
 * and waits for it, signs in, then creates the model and the view on top of it. Each test queues a
 * list reply, refreshes the feed, opens and confirms a row's delete, then waits for the feed state
 * and the view to agree. The emulator's recorded requests and the view's notice show what the
 * delete sent and how the screen reported it.
 */
#include "VelmoraCaptureCore/views/screens/FeedRecentScreenModel.h"
#include "VelmoraCaptureCore/views/screens/NoticeLabel.h"
#include "VelmoraCaptureCore/views/screens/RecentRow.h"
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "tests/account/ServiceFixture.h"
#include "tests/support/Coro.h"
#include "tests/views-screens/ScreenTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;
using velmora::emulator::ServiceEmulator;

namespace velmora {
namespace {

/// The recent screen over the application's own feed and delivery coordinator, against the emulator.
class RecentDeleteTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        build();
        // The wait makes sure the monitor has taken the disconnected update before sign-in and
        // before any model is built on it.
        network->pathUpdated(NetworkMonitor::Reachability::Disconnected);
        ASSERT_TRUE(test::waitUntil([&] { return !network->isReachable(); }));
        signIn();
        screenModel = std::make_unique<FeedRecentScreenModel>(*recent, *delivery);
        view = std::make_unique<RecentView>(*screenModel);
    }
    void TearDown() override
    {
        // The view is built on a reference to the model, so it goes first; resetting the model
        // first would leave the view holding a dangling reference.
        view.reset();
        screenModel.reset();
        ServiceFixture::TearDown();
    }

    void serveList(const json &rows)
    {
        // Wraps the rows under a "recordings" key and serves them as a 200 JSON body to a GET of
        // the recordings route, the shape the feed's refresh reads.
        emulator.addRule({ "GET", QStringLiteral("recordings"), 1,
            ServiceEmulator::Reply { 200, QByteArray::fromStdString(json { { "recordings", rows } }.dump()), {} } });
    }

    // Two clicks: "delete" only opens the row's confirmation, and "confirmDelete" is what asks for
    // the removal. A failed ASSERT here returns from this helper, not from the calling test.
    void confirmDelete(const QString &id)
    {
        RecentRow *row = view->row(id);
        ASSERT_TRUE(row) << id.toStdString();
        test::click(row, QStringLiteral("delete"));
        test::click(row, QStringLiteral("confirmDelete"));
    }

    std::unique_ptr<FeedRecentScreenModel> screenModel;
    std::unique_ptr<RecentView> view;
};

// Serving an empty list after the delete lets the refresh that follows find nothing, so the row
// disappears only if the delete went through. Every DELETE in the emulator's log is counted, so a
// retry or a duplicate request fails the count of one.
TEST_F(RecentDeleteTest, AServiceRowsDeleteSendsOneDeleteWithTheEncodedIdentifier)
{
    // An identifier that would climb out of its path segment unless it is encoded whole.
    const QString id = QStringLiteral("a/../b");
    serveList(json::array({ { { "id", "a/../b" }, { "status", "completed" }, { "notes_count", 1 } } }));
    test::runSync(recent->refresh());
    ASSERT_TRUE(view->row(id));

    emulator.addRule({ "DELETE", QStringLiteral("recordings/a/../b"), 1, ServiceEmulator::Reply { 204, {}, {} } });
    serveList(json::array());
    confirmDelete(id);
    ASSERT_TRUE(test::waitUntil([&] { return recent->state() == RecentFeed::State::loaded() && !view->row(id); }));
    int deletes = 0;
    for (const auto &request : emulator.requests())
        if (request.method == "DELETE") {
            ++deletes;
            EXPECT_EQ(request.route, QStringLiteral("recordings/a/../b")) << "one path segment, not normalised";
        }
    EXPECT_EQ(deletes, 1);
    EXPECT_FALSE(test::shows(test::child(view.get(), QStringLiteral("notice")), view.get()));
}

// A 403 carrying a detail must land in the deleteRefused state, not the unreachable one. The
// detail reaches only the notice's tooltip, and the row comes back with its links showing.
TEST_F(RecentDeleteTest, ADeleteTheServiceRefusesKeepsTheRowAndSaysSoNotThatItIsOutOfReach)
{
    serveList(json::array({ { { "id", "srv-kept" }, { "status", "completed" }, { "notes_count", 0 } } }));
    test::runSync(recent->refresh());
    emulator.respond(QStringLiteral("recordings/srv-kept"), 403, R"({"detail":"Not yours"})");
    confirmDelete(QStringLiteral("srv-kept"));
    ASSERT_TRUE(test::waitUntil([&] { return recent->state().kind == RecentFeed::State::Case::deleteRefused; }));
    auto *notice = test::child<NoticeLabel>(view.get(), QStringLiteral("notice"));
    EXPECT_TRUE(test::shows(notice, view.get()));
    EXPECT_EQ(notice->text(), QStringLiteral("That recording could not be deleted from Velmora. It is still there."));
    EXPECT_NE(notice->text(), QStringLiteral("Couldn't reach Velmora — showing what's on this computer."));
    EXPECT_TRUE(notice->toolTip().contains(QStringLiteral("Not yours")));
    RecentRow *row = view->row(QStringLiteral("srv-kept"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(test::shows(test::child(row, QStringLiteral("actions")), row)) << "the links are back";
}

// A visit that exists only on this computer is deleted from the pending list and from local
// storage. No DELETE request may reach the service.
TEST_F(RecentDeleteTest, ALocalVisitsDeleteRemovesItHereOnlyAndUpdatesThePendingList)
{
    const Recording visit = addVisit(QString::fromLatin1(test::clinician), QStringLiteral("Knee review"));
    serveList(json::array());
    test::runSync(recent->refresh());
    delivery->setPending({ visit });
    const QString id = RecentEntry::fromLocal(visit).id;
    ASSERT_TRUE(view->row(id));
    serveList(json::array());
    confirmDelete(id);
    ASSERT_TRUE(test::waitUntil([&] { return !view->row(id) && delivery->pending().isEmpty(); }));
    EXPECT_FALSE(stored(visit.id));
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/*"), "DELETE"), 0);
}

} // namespace
} // namespace velmora
