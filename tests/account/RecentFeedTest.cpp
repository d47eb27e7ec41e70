/*
 * Tests for RecentFeed run against a service emulator. The feed merges the signed-in account's
 * local recordings with the service's recent list, tracks a load state, and deletes rows locally,
 * on the service, or both. The fixture cuts the network in SetUp so stored visits stay local.
 * serveList queues an answer to the list request, which can be held until releaseList so a test
 * can sign out or refresh again while a request is in flight. The cases cover ordering and labels,
 * failed loads, signed-out refreshes, per-account local rows, stale or superseded answers, and
 * each delete path.
 */
#include "VelmoraCaptureCore/service/RecentFeed.h"

#include "tests/account/AccountTestSupport.h"
#include "tests/account/ServiceFixture.h"
#include "tests/support/Coro.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;
using velmora::emulator::ServiceEmulator;

namespace velmora {
namespace {

using State = RecentFeed::State;

// Minimal service row as JSON; recorded_at is left out when not given so undated rows can be
// tested.
json summary(const char *id, const char *status, std::optional<const char *> recordedAt = std::nullopt)
{
    json row = { { "id", id }, { "status", status }, { "notes_count", 0 } };
    if (recordedAt)
        row["recorded_at"] = *recordedAt;
    return row;
}

class RecentFeedTest : public test::ServiceFixture
{
protected:
    // build runs after the base SetUp, and the wait makes sure the monitor has seen the disconnect
    // before a test adds visits.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        build();
        // Visits stay local: the tests look at the rows, not at delivery.
        network->pathUpdated(NetworkMonitor::Reachability::Disconnected);
        ASSERT_TRUE(test::waitUntil([&] { return !network->isReachable(); }));
    }

    enum class Answer { atOnce, held };

    /// The service's next answer to the list; a held one waits for releaseList().
    void serveList(const json &rows, Answer when = Answer::atOnce, int status = 200)
    {
        // Only a 200 carries a body, the rows wrapped in a recordings object; an error reply is
        // empty.
        const QByteArray body
            = status == 200 ? QByteArray::fromStdString(json { { "recordings", rows } }.dump()) : QByteArray();
        ServiceEmulator::Rule rule { "GET", QStringLiteral("recordings"), 1,
            ServiceEmulator::Reply { status, body, {} } };
        rule.held = when == Answer::held;
        emulator.addRule(rule);
    }

    /// Waits until a request for the list waits on its held answer.
    [[nodiscard]] bool listHeld()
    {
        // Waits up to 60 seconds for exactly one held list request.
        return test::waitUntil([&] { return emulator.heldCount(QStringLiteral("recordings")) == 1; }, 60s);
    }

    // Releasing must free exactly one held request.
    void releaseList() { EXPECT_EQ(emulator.release(QStringLiteral("recordings")), 1); }

    void refresh() { test::runSync(recent->refresh()); }

    QStringList ids() const
    {
        QStringList result;
        for (const RecentEntry &entry : recent->entries())
            result << entry.id;
        return result;
    }

    QStringList statuses() const
    {
        QStringList result;
        for (const RecentEntry &entry : recent->entries())
            result << entry.status;
        return result;
    }

    // Local rows are keyed by the recording UUID in upper case without braces, so expected ids are
    // built the same way.
    static QString rowID(const Recording &recording) { return recording.id.toString(QUuid::WithoutBraces).toUpper(); }
};

TEST_F(RecentFeedTest, MergesLocalAndServiceRowsInOrderAndLabelsEach)
{
    // The profile reports usage at its limit, which is why the held row below reads monthly limit
    // reached.
    emulator.setProfile(QString::fromLatin1(test::clinician),
        { { "subscription",
            { { "has_subscription", true }, { "plan", "tavro" },
                { "usage", { { "hours_used", 15.0 }, { "hours_limit", 15.0 } } } } } });
    signIn();
    const Recording sending = addVisit();
    Recording retrying = addVisit();
    // A delivery error on a stored visit makes its row read Waiting to retry.
    retrying.lastDeliveryError = QStringLiteral("Upload failed (503).");
    store->upsert(retrying);
    Recording confirmed = addVisit(std::nullopt, QStringLiteral("Local title"));
    confirmed.state = Recording::State::uploaded(QStringLiteral("srv-c"));
    store->upsert(confirmed);

    json completed = summary("srv-c", "completed", "2020-06-01T00:00:00Z");
    completed["notes_count"] = 2;
    completed["name"] = "Named by the service";
    // Fractional seconds still parse, and the 2030 date makes this the newest service row.
    json transcribing = summary("srv-new", "processing", "2030-01-01T00:00:00.500Z");
    transcribing["processing_progress"] = { { "current", "transcription" } };
    serveList(
        json::array({ transcribing, completed, summary("srv-held", "awaiting_subscription", "2020-01-02T00:00:00Z"),
            summary("srv-old", "enqueued"), summary("srv-err", "error", "2020-01-01T00:00:00Z") }));

    test::SignalCounter stateChanges(recent.get(), &RecentFeed::stateChanged);
    refresh();
    EXPECT_EQ(recent->state(), State::loaded());
    // Two state changes: loading, then loaded.
    EXPECT_EQ(stateChanges.count(), 2); // loading, loaded
    const auto list = emulator.requests().back();
    // The list is fetched as the first page of ten rows.
    EXPECT_EQ(list.query, "page=1&per_page=10");

    // Local rows without a server id lead. The confirmed row appears once, merged with srv-c, and
    // sorts among the service rows by its local start time. The undated srv-old comes last.
    EXPECT_EQ(ids(),
        QStringList(
            { rowID(retrying), rowID(sending), "srv-new", rowID(confirmed), "srv-held", "srv-err", "srv-old" }));
    EXPECT_EQ(statuses(),
        QStringList({ "Waiting to retry", "Sending to Velmora", "Transcribing", "Note ready",
            "Held — monthly limit reached", "Couldn't be processed", "Waiting" }));
    // The merged row keeps the local origin and start time but takes the service's name and id.
    const RecentEntry &combined = recent->entries()[3];
    EXPECT_EQ(combined.title, QStringLiteral("Named by the service"));
    EXPECT_EQ(combined.recordedAt, confirmed.startedAt);
    EXPECT_EQ(combined.serverID(), QStringLiteral("srv-c"));
    EXPECT_EQ(combined.origin.kind(), RecentEntry::Origin::Case::local);

    // The same list again notifies no row observer.
    test::SignalCounter entryChanges(recent.get(), &RecentFeed::entriesChanged);
    serveList(
        json::array({ transcribing, completed, summary("srv-held", "awaiting_subscription", "2020-01-02T00:00:00Z"),
            summary("srv-old", "enqueued"), summary("srv-err", "error", "2020-01-01T00:00:00Z") }));
    refresh();
    // An identical list leaves the entries as they were, so entriesChanged does not fire.
    EXPECT_EQ(entryChanges.count(), 0);
}

TEST_F(RecentFeedTest, AFailedLoadKeepsTheRowsAndShowsUnreachable)
{
    signIn();
    const Recording local = addVisit();
    serveList(json::array(), Answer::atOnce, 500);
    refresh();
    // A 500 gives the unreachable state with the error text, and the local row stays listed.
    EXPECT_EQ(recent->state(), State::unreachable(QStringLiteral("Server error (500).")));
    EXPECT_EQ(ids(), QStringList({ rowID(local) }));

    serveList(json::array({ summary("srv-1", "completed", "2020-01-01T00:00:00Z") }));
    refresh();
    EXPECT_EQ(ids(), QStringList({ rowID(local), "srv-1" }));

    test::LogCapture log("co.velmora.VelmoraCapture.Recent");
    serveList(json::array(), Answer::atOnce, 503);
    refresh();
    EXPECT_EQ(recent->state(), State::unreachable(QStringLiteral("Server error (503).")));
    // After a failed load the rows from the last good load are kept, and the failure is logged as
    // one line under the Recent category.
    EXPECT_EQ(ids(), QStringList({ rowID(local), "srv-1" }));
    EXPECT_EQ(log.messages(), QStringList({ "Could not load recent recordings: Server error (503)." }));
}

TEST_F(RecentFeedTest, RefreshWhileSignedOutShowsLocalRowsWithoutARequest)
{
    const Recording local = addVisit();
    // The feed was built before the visit was stored, so the visit shows only after the refresh.
    EXPECT_EQ(ids(), QStringList()) << "built before the visit was stored";
    refresh();
    EXPECT_EQ(recent->state(), State::signedOut());
    EXPECT_EQ(ids(), QStringList({ rowID(local) }));
    // Signed out, refresh reports signedOut, shows local rows and sends no request.
    EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(RecentFeedTest, LocalRowsBelongToTheSignedInAccount)
{
    const Recording mine = addVisit(QString::fromLatin1(test::clinician));
    const Recording theirs = addVisit(QString::fromLatin1(test::colleague));
    // A visit stored without an account shows for every account and while signed out.
    const Recording older = addVisit();

    signIn(test::clinician);
    // Signing in or out updates the local rows at once, without a refresh.
    EXPECT_EQ(ids(), QStringList({ rowID(older), rowID(mine) }));
    session->signOut();
    EXPECT_EQ(ids(), QStringList({ rowID(older) }));
    signIn(test::colleague);
    EXPECT_EQ(ids(), QStringList({ rowID(older), rowID(theirs) }));
    refresh();
    EXPECT_EQ(ids(), QStringList({ rowID(older), rowID(theirs) }));
}

TEST_F(RecentFeedTest, ALateAnswerNeverShowsThePreviousAccountsRows)
{
    signIn(test::clinician);
    // The clinician's list request is held in flight across a sign-out and a sign-in as colleague.
    serveList(json::array({ summary("clinician-visit", "completed", "2020-01-01T00:00:00Z") }), Answer::held);
    QCoro::Task<> late = recent->refresh();
    ASSERT_TRUE(listHeld());

    session->signOut();
    signIn(test::colleague);
    releaseList();
    test::runSync(std::move(late));
    // The late answer belongs to the previous account, so none of its rows are kept.
    EXPECT_TRUE(recent->serverRecordings().isEmpty());
    EXPECT_FALSE(ids().contains(QStringLiteral("clinician-visit")));
}

TEST_F(RecentFeedTest, OnlyTheLatestOfOverlappingRefreshesApplies)
{
    signIn();
    serveList(json::array({ summary("first", "completed") }), Answer::held);
    // first is held while second is served and applied; first's answer, released later, is ignored
    // because a newer refresh has started.
    QCoro::Task<> first = recent->refresh();
    ASSERT_TRUE(listHeld());
    serveList(json::array({ summary("second", "completed") }));
    refresh();
    releaseList();
    test::runSync(std::move(first));
    EXPECT_EQ(ids(), QStringList({ "second" }));
    EXPECT_EQ(recent->state(), State::loaded());

    // A late failure is dropped just as silently.
    serveList(json::array(), Answer::held, 500);
    QCoro::Task<> failing = recent->refresh();
    ASSERT_TRUE(listHeld());
    serveList(json::array({ summary("third", "completed") }));
    refresh();
    releaseList();
    test::runSync(std::move(failing));
    // The held 500 would set unreachable if it were applied, but the state stays loaded.
    EXPECT_EQ(recent->state(), State::loaded());
    EXPECT_EQ(ids(), QStringList({ "third" }));
}

TEST_F(RecentFeedTest, DeletingALocalRowNeverAsksTheService)
{
    signIn();
    const Recording local = addVisit();
    Recording capturing = addVisit();
    capturing.state = Recording::State::capturing();
    store->upsert(capturing);
    refresh();
    emulator.clearRequests();

    // A row still capturing is not deleted: the store keeps it and no request is sent.
    const RecentEntry capturingRow = RecentEntry::fromLocal(capturing);
    test::runSync(recent->remove(capturingRow));
    EXPECT_TRUE(stored(capturing.id));
    EXPECT_TRUE(emulator.requests().empty());

    // An ordinary local row leaves the store and is marked discarded; no DELETE goes out, only the
    // list refresh that follows.
    test::runSync(recent->remove(RecentEntry::fromLocal(local)));
    EXPECT_FALSE(stored(local.id));
    EXPECT_TRUE(store->isDiscarded(local.id));
    EXPECT_FALSE(ids().contains(rowID(local)));
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/*"), "DELETE"), 0);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings"), "GET"), 1) << "a refresh follows";
}

TEST_F(RecentFeedTest, DeletingARowTheServiceHoldsDeletesThereFirst)
{
    signIn();
    Recording confirmed = addVisit();
    confirmed.state = Recording::State::uploaded(QStringLiteral("srv-c"));
    store->upsert(confirmed);
    serveList(json::array({ summary("srv-c", "completed"), summary("srv-only", "completed") }));
    refresh();
    ASSERT_EQ(recent->entries().size(), 2);
    // Drains the issues raised so far, so the checks below see only those from the delete.
    takeIssues();

    // Refused: nothing is removed, here or there, and the service is not said to be out of reach.
    emulator.addRule({ "DELETE", QStringLiteral("recordings/*"), 1, ServiceEmulator::Reply { 500, {}, {} } });
    const RecentEntry combined = recent->entries()[0];
    test::runSync(recent->remove(combined));
    EXPECT_TRUE(stored(confirmed.id));
    EXPECT_EQ(recent->state(), State::deleteRefused(QStringLiteral("Server error (500).")));
    const auto issues = takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, CaptureIssue::Code::deleteFailed);
    EXPECT_EQ(issues[0].severity, CaptureIssue::Severity::degraded);
    EXPECT_EQ(issues[0].message, RecentFeed::deleteFailedMessage);
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("error")), QStringLiteral("Server error (500)."));
    EXPECT_EQ(issues[0].account, Recording::accountHash(QString::fromLatin1(test::clinician)))
        << "told to the clinician whose recording it is, not to whoever signs in next";

    // Accepted: the service's copy goes first, then the local one.
    emulator.addRule({ "DELETE", QStringLiteral("recordings/srv-c"), 1, ServiceEmulator::Reply { 204, {}, {} } });
    serveList(json::array({ summary("srv-only", "completed") }));
    test::runSync(recent->remove(combined));
    // Once the service accepts, the local copy is removed and discarded, and the following refresh
    // shows only srv-only.
    EXPECT_FALSE(stored(confirmed.id));
    EXPECT_TRUE(store->isDiscarded(confirmed.id));
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/srv-c"), "DELETE"), 2);
    EXPECT_EQ(ids(), QStringList({ "srv-only" }));
    EXPECT_EQ(recent->state(), State::loaded());

    // A server row leaves the list at once, before the next load says so.
    emulator.addRule({ "DELETE", QStringLiteral("recordings/srv-only"), 1, ServiceEmulator::Reply { 204, {}, {} } });
    serveList(json::array(), Answer::held);
    // The list is held so the state can be seen mid-removal: the row has already left entries and
    // serverRecordings while the refresh is still loading.
    QCoro::Task<> removing = recent->remove(recent->entries().constFirst());
    ASSERT_TRUE(listHeld());
    EXPECT_EQ(recent->state(), State::loading());
    EXPECT_TRUE(recent->entries().isEmpty());
    EXPECT_TRUE(recent->serverRecordings().isEmpty());
    releaseList();
    test::runSync(std::move(removing));
    EXPECT_EQ(recent->state(), State::loaded());
}

TEST_F(RecentFeedTest, ADeleteThatGetsNoAnswerLeavesTheServiceOutOfReach)
{
    signIn();
    serveList(json::array({ summary("srv-a", "completed") }));
    refresh();
    ASSERT_EQ(recent->entries().size(), 1);
    takeIssues();

    // Every attempt: Qt sends an idempotent request again after an unexpected close.
    emulator.drop(QStringLiteral("recordings/srv-a"), -1);
    test::runSync(recent->remove(recent->entries().constFirst()));
    // With no answer the state is unreachable rather than deleteRefused, the row stays, and one
    // deleteFailed issue is raised.
    EXPECT_EQ(recent->state().kind, State::Case::unreachable);
    EXPECT_EQ(recent->entries().size(), 1);
    const auto issues = takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, CaptureIssue::Code::deleteFailed);
}

} // namespace
} // namespace velmora
