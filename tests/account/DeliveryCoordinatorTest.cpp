/*
 * Exercises the delivery coordinator against the service emulator. Each test signs in, adds visits
 * to the store, then holds, drops or fails chosen routes, and runs a delivery or a sweep to
 * completion. It then checks the requests sent, the recordings registered, the stored copies, the
 * status and the issues reported. A held route lets a test act in the middle of a delivery, such
 * as discarding the visit or changing who is signed in. The retry loop tests swap the
 * coordinator's sleeper for a gate or a stub, so each wait the loop asks for is recorded and
 * released step by step.
 */
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "Platform/ContinuousClock.h"

#include "tests/account/AccountTestSupport.h"
#include "tests/account/ServiceFixture.h"
#include "tests/support/Coro.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;
using velmora::emulator::ServiceEmulator;

namespace velmora {
namespace {

using Status = DeliveryCoordinator::Status;

// Registration bodies carry the visit's id in upper case and without braces as their idempotency
// key, so comparisons build that same form.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

/// The fixture without a coordinator: each test builds its own.
using ServiceFixtureLoopTest = test::ServiceFixture;

class DeliveryCoordinatorTest : public test::ServiceFixture
{
protected:
    // Builds a coordinator with default options after the shared setup, so every test in this
    // fixture starts with one ready.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        build();
    }

    void sweep() { test::runSync(delivery->sweep()); }

    // Only the from-storage route is collected. Its bodies are the registrations, one for each
    // attempt to register a visit.
    std::vector<json> registrations()
    {
        std::vector<json> bodies;
        for (const auto &request : emulator.requests()) {
            if (request.route == QLatin1String("recordings/from-storage"))
                bodies.push_back(request.bodyJSON());
        }
        return bodies;
    }

    // The copy as the store holds it now, or nullopt once no stored recording has that id.
    std::optional<Recording> storedCopy(const QUuid &id)
    {
        for (const Recording &recording : store->all()) {
            if (recording.id == id)
                return recording;
        }
        return std::nullopt;
    }
};

TEST_F(DeliveryCoordinatorTest, AVisitAwaitingUploadIsDelivered)
{
    signIn();
    const Recording visit = addVisit(QString::fromLatin1(test::clinician), QStringLiteral("Knee follow-up"));
    const QString mixedPath = visit.mixed->url.toLocalFile();
    emulator.clearRequests();
    takeIssues();

    test::runSync(delivery->deliver(visit));

    // Only the first path segment is kept, so a delivery reads as: ask recordings for an upload
    // URL, PUT the audio, then register it on recordings.
    QStringList steps;
    for (const auto &request : emulator.requests())
        steps << QString::fromLatin1(request.method) + u' ' + request.route.section(u'/', 0, 0);
    EXPECT_EQ(steps, QStringList({ "POST recordings", "PUT upload", "POST recordings" }));
    const std::vector<json> bodies = registrations();
    ASSERT_EQ(bodies.size(), 1u);
    const json &body = bodies[0];
    EXPECT_EQ(body.at("idempotency_key"), upper(visit.id).toStdString());
    EXPECT_EQ(body.at("dictation"), false);
    EXPECT_EQ(body.at("duration"), 60.0);
    EXPECT_EQ(body.at("upload_timing").at("retry_count"), 0);
    EXPECT_EQ(body.at("upload_timing").at("bytes_transferred"), 48 * 1024);
    EXPECT_EQ(body.at("capture_quality").at("verdict"), "clean");
    EXPECT_EQ(body.at("capture_quality").at("visit_duration"), 60.0);

    ASSERT_EQ(emulator.recordings().size(), 1u);
    const QString serverID = QString::fromStdString(emulator.recordings()[0].at("id"));
    EXPECT_EQ(delivery->status(), Status::delivered(serverID, *visit.account));
    // A delivered visit leaves the store, and its mixed audio file is removed from disk.
    EXPECT_FALSE(stored(visit.id));
    EXPECT_FALSE(QFile::exists(mixedPath));
    EXPECT_TRUE(delivery->pending().isEmpty());
    EXPECT_TRUE(takeIssues().empty());
}

TEST_F(DeliveryCoordinatorTest, ServerErrorsAreRetriedUntilDeliveredOnce)
{
    signIn();
    Recording visit = addVisit();
    visit.deliveryAttempts = 3; // earlier runs failed three times
    store->upsert(visit);
    // The first three registrations answer 500 with a detail. The fourth goes through.
    emulator.respond(QStringLiteral("recordings/from-storage"), 500, R"({"detail":"try later"})", 3);
    takeIssues();

    // Each failed sweep adds one to deliveryAttempts, so 3 becomes 4, 5, 6. The visit stays
    // awaiting upload, with the server's detail as its last error.
    for (int attempt = 4; attempt <= 6; ++attempt) {
        sweep();
        const auto copy = storedCopy(visit.id);
        ASSERT_TRUE(copy) << attempt;
        EXPECT_EQ(copy->deliveryAttempts, attempt);
        EXPECT_EQ(copy->lastDeliveryError, QStringLiteral("try later"));
        EXPECT_TRUE(copy->state.is(Recording::State::Case::awaitingUpload));
        EXPECT_EQ(delivery->status(), Status::failed(QStringLiteral("try later")));
        const auto issues = takeIssues();
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].code, CaptureIssue::Code::uploadFailed);
        // Reported as a failure from the fifth attempt on.
        EXPECT_EQ(issues[0].severity, attempt < 5 ? CaptureIssue::Severity::degraded : CaptureIssue::Severity::failed);
        EXPECT_EQ(issues[0].message, DeliveryCoordinator::retryingMessage);
        EXPECT_EQ(issues[0].metadata.value(QStringLiteral("attempts")), QString::number(attempt));
    }
    // This sweep meets no more 500s and delivers. That makes four registrations with retry_count
    // 3, 4, 5, 6, and one recording on the service.
    sweep();

    EXPECT_FALSE(stored(visit.id));
    ASSERT_EQ(emulator.recordings().size(), 1u);
    const std::vector<json> bodies = registrations();
    ASSERT_EQ(bodies.size(), 4u);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(bodies[i].at("idempotency_key"), upper(visit.id).toStdString());
        EXPECT_EQ(bodies[i].at("upload_timing").at("retry_count"), int(i) + 3);
    }
    EXPECT_EQ(delivery->status().kind, Status::Case::delivered);
}

TEST_F(DeliveryCoordinatorTest, AConnectionDroppedDuringThePutIsRetriedAndDeliveredOnce)
{
    signIn();
    const Recording visit = addVisit();
    // Every PUT of this sweep loses its connection, the network stack's own resends included.
    emulator.drop(QStringLiteral("upload/*"), -1);

    // With every PUT dropped, the sweep fails before any registration, so the visit stays stored
    // and the status reads failed.
    sweep();
    ASSERT_TRUE(stored(visit.id));
    EXPECT_EQ(delivery->status().kind, Status::Case::failed);
    EXPECT_TRUE(registrations().empty());

    // Once the drop rule is cleared, the next sweep delivers and registers exactly once.
    emulator.clearRules();
    sweep();
    EXPECT_FALSE(stored(visit.id));
    EXPECT_EQ(registrations().size(), 1u);
    EXPECT_EQ(emulator.recordings().size(), 1u);
    EXPECT_EQ(delivery->status().kind, Status::Case::delivered);
}

TEST_F(DeliveryCoordinatorTest, SignedOutUploadSaysSoAndWaits)
{
    const Recording visit = addVisit();
    // Nobody is signed in, so the delivery sends nothing. It records the sign-in message as the
    // visit's last error and reports one issue.
    test::runSync(delivery->deliver(visit));
    const auto issues = takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, DeliveryCoordinator::signedOutMessage);
    EXPECT_EQ(storedCopy(visit.id)->lastDeliveryError, QStringLiteral("Sign in to upload recordings."));
    EXPECT_EQ(emulator.requests().size(), 0u);

    // A sweep while signed out or off the network sends nothing and leaves the status alone.
    sweep();
    // Signing in while the network is marked disconnected still sends nothing, and the visit stays
    // pending.
    network->pathUpdated(NetworkMonitor::Reachability::Disconnected);
    ASSERT_TRUE(test::waitUntil([&] { return !network->isReachable(); }));
    signIn();
    emulator.clearRequests();
    sweep();
    EXPECT_EQ(emulator.requests().size(), 0u);
    EXPECT_TRUE(stored(visit.id));
    EXPECT_EQ(delivery->pending().size(), 1);
}

TEST_F(DeliveryCoordinatorTest, DiscardingDuringTheHeldPutDeletesItFromTheService)
{
    signIn();
    const Recording visit = addVisit();
    emulator.hold(QStringLiteral("upload/*"));
    takeIssues();

    // The task runs until its PUT is held. The test then discards the visit while it is being
    // uploaded.
    QCoro::Task<> attempt = delivery->deliver(visit);
    ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(QStringLiteral("upload/*")) == 1; }, 60s));
    EXPECT_EQ(delivery->status(), Status::uploading(visit.id));
    store->discard(visit);
    // Released, the attempt registers the visit, finds it discarded and sends a DELETE. No
    // recording remains, the status returns to idle and no issue is reported.
    EXPECT_EQ(emulator.release(QStringLiteral("upload/*")), 1);
    test::runSync(std::move(attempt));

    ASSERT_EQ(registrations().size(), 1u);
    const auto requests = emulator.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_TRUE(emulator.recordings().empty());
    EXPECT_EQ(delivery->status(), Status::idle());
    EXPECT_FALSE(stored(visit.id));
    EXPECT_TRUE(takeIssues().empty());

    // When taking it back fails, the user is told it is still on the service.
    const Recording second = addVisit();
    emulator.hold(QStringLiteral("upload/*"));
    // A DELETE on recordings now answers 500. Taking back the second visit fails and raises a
    // deleteFailed issue, yet the status still returns to idle.
    emulator.addRule({ "DELETE", QStringLiteral("recordings/*"), 1, ServiceEmulator::Reply { 500, {}, {} } });
    QCoro::Task<> again = delivery->deliver(second);
    ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(QStringLiteral("upload/*")) == 1; }, 60s));
    store->discard(second);
    EXPECT_EQ(emulator.release(QStringLiteral("upload/*")), 1);
    test::runSync(std::move(again));
    const auto issues = takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, CaptureIssue::Code::deleteFailed);
    EXPECT_EQ(issues[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(issues[0].message, DeliveryCoordinator::undoFailedMessage);
    EXPECT_EQ(delivery->status(), Status::idle());
}

TEST_F(DeliveryCoordinatorTest, AVisitConfirmedByTheVisitEndDeliveryIsNotSentAgainBySweep)
{
    signIn();
    const Recording first = addVisit();
    const Recording second = addVisit();
    emulator.hold(QStringLiteral("upload/*"));
    takeIssues();

    // The sweep takes both, and holds on the first while the visit-end delivery sends the second.
    QCoro::Task<> sweeping = delivery->sweep();
    ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(QStringLiteral("upload/*")) == 1; }, 60s));
    // The direct delivery of the second visit runs to its end while the sweep is held on the
    // first, and removes the second from the store.
    test::runSync(delivery->deliver(second));
    EXPECT_FALSE(stored(second.id));
    EXPECT_EQ(emulator.release(QStringLiteral("upload/*")), 1);
    test::runSync(std::move(sweeping));

    // Two upload URLs in all: the sweep did not send the second visit again once it had left the
    // store.
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 2);
    EXPECT_EQ(emulator.recordings().size(), 2u);
    EXPECT_TRUE(store->all().empty());
    EXPECT_TRUE(takeIssues().empty());
}

TEST_F(DeliveryCoordinatorTest, AVisitWhoseAudioIsGoneNeedsAttentionInsteadOfRetrying)
{
    signIn();
    Recording withoutMix = addVisit();
    // This visit keeps no reference to a mixed file.
    withoutMix.mixed.reset();
    // A source file kept beside it keeps the entry listed.
    const QString source = folder.filePath(QStringLiteral("mac-kept-microphone.wav"));
    QFile sourceFile(source);
    ASSERT_TRUE(sourceFile.open(QIODevice::WriteOnly));
    sourceFile.close();
    withoutMix.sources.push_back({ SourceKind::microphone, QUrl::fromLocalFile(source), {}, std::nullopt });
    store->upsert(withoutMix);

    Recording fileGone = addVisit();
    fileGone.sources.push_back({ SourceKind::systemAudio, QUrl::fromLocalFile(source), {}, std::nullopt });
    store->upsert(fileGone);
    // This visit keeps its mixed reference, but the file itself is deleted from disk.
    QFile::remove(fileGone.mixed->url.toLocalFile());
    takeIssues();

    sweep();
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 0);
    // Neither visit is uploaded. Each is set to need attention, with a reason that tells the two
    // cases apart, and each reports one mixFailed issue.
    EXPECT_EQ(storedCopy(withoutMix.id)->state,
        Recording::State::needsAttention(QStringLiteral("the recorded audio could not be combined into one file")));
    EXPECT_EQ(storedCopy(fileGone.id)->state,
        Recording::State::needsAttention(QStringLiteral("the processed audio file is missing")));
    const auto issues = takeIssues();
    ASSERT_EQ(issues.size(), 2u);
    for (const CaptureIssue &issue : issues) {
        EXPECT_EQ(issue.code, CaptureIssue::Code::mixFailed);
        EXPECT_EQ(issue.severity, CaptureIssue::Severity::failed);
        EXPECT_EQ(issue.message, DeliveryCoordinator::missingMixMessage);
    }
    EXPECT_EQ(delivery->status(), Status::idle());

    // A second sweep finds nothing awaiting upload and reports no issue again.
    sweep();
    EXPECT_TRUE(takeIssues().empty());
    EXPECT_TRUE(store->awaitingUpload().empty());
}

TEST_F(DeliveryCoordinatorTest, AVisitIsUploadedOnlyWhileItsAccountIsSignedIn)
{
    signIn(test::clinician);
    const Recording mine = addVisit(QString::fromLatin1(test::clinician));
    const Recording theirs = addVisit(QString::fromLatin1(test::colleague));
    const Recording untagged = addVisit();

    // The colleague's visit is not sent while the clinician is signed in: no attempt is counted
    // and no error is set. The sweep delivers the clinician's visit and the untagged one, giving
    // two recordings.
    test::runSync(delivery->deliver(theirs));
    sweep();
    EXPECT_FALSE(stored(mine.id));
    EXPECT_FALSE(stored(untagged.id));
    const auto waiting = storedCopy(theirs.id);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->deliveryAttempts, 0);
    EXPECT_EQ(waiting->lastDeliveryError, std::nullopt);
    EXPECT_EQ(emulator.recordings().size(), 2u);

    session->signOut();
    // Signing in as the colleague starts a sweep that sends the visit that waited for that
    // account.
    signIn(test::colleague);
    EXPECT_FALSE(stored(theirs.id)) << "the sign-in sweep delivers what waited for this account";
    EXPECT_EQ(emulator.recordings().size(), 3u);
    EXPECT_TRUE(takeIssues().empty());
}

TEST_F(DeliveryCoordinatorTest, ADeliveryGoesOnlyForTheSignInItStartedUnderAndWaitsForItsAccountOnceThatEnds)
{
    const QString mine = QString::fromLatin1(test::clinician);
    const QString theirs = QString::fromLatin1(test::colleague);
    struct Case
    {
        const char *name;
        QString held;
        bool expired; // the access token ran out, so that a refresh comes in the middle
        bool registered; // the step held was the last: its answer delivers the visit to its own account
    };
    // Each case holds a different step of the delivery. Only when the held step is the
    // registration has the request already gone out under the clinician's sign-in, so its answer
    // delivers the visit.
    const Case cases[] = {
        { "upload URL held", QStringLiteral("recordings/upload-url"), false, false },
        { "storage held", QStringLiteral("upload/*"), false, false },
        { "refresh held in the middle", QStringLiteral("auth/refresh"), true, false },
        { "registration held", QStringLiteral("recordings/from-storage"), false, true },
    };
    const QStringList steps = { QStringLiteral("recordings/upload-url"), QStringLiteral("recordings/from-storage"),
        QStringLiteral("auth/refresh") };
    // Each round begins with the clinician signed in and counts recordings per account, so earlier
    // rounds do not upset the checks.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (session->isSignedIn())
            session->signOut();
        signIn(test::clinician);
        const std::size_t mineBefore = emulator.recordings(mine).size();
        const std::size_t theirsBefore = emulator.recordings(theirs).size();
        const Recording visit = addVisit(mine);
        takeIssues();
        emulator.clearRequests();
        if (c.expired)
            emulator.expireAccessTokens();
        emulator.hold(c.held);

        // The visit's clinician signs out and a colleague signs in while one step's answer is held.
        QCoro::Task<> attempt = delivery->deliver(visit);
        ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(c.held) == 1; }, 60s));
        session->signOut();
        signIn(test::colleague);
        EXPECT_EQ(emulator.release(c.held), 1);
        test::runSync(std::move(attempt));

        // Every delivery step, the refresh included, must carry the clinician's account or none;
        // an empty account counts as the clinician's.
        for (const auto &request : emulator.requests()) {
            if (steps.contains(request.route) || request.route.startsWith(QStringLiteral("upload/"))) {
                EXPECT_EQ(request.account.isEmpty() ? mine : request.account, mine)
                    << request.route.toStdString() << " was sent for the visit's own account";
            }
        }
        EXPECT_EQ(emulator.recordings(theirs).size(), theirsBefore) << "nothing is registered to the colleague";
        EXPECT_EQ(delivery->statusForSignedIn(), Status::idle()) << "the colleague is told nothing of it";
        if (c.registered) {
            EXPECT_FALSE(stored(visit.id)) << "an answer to its own sign-in's request delivers it";
            EXPECT_EQ(emulator.recordings(mine).size(), mineBefore + 1);
        } else {
            // Otherwise the attempt is dropped without counting as a failure. The visit stays
            // stored under its own clinician.
            const std::optional<Recording> waiting = storedCopy(visit.id);
            ASSERT_TRUE(waiting);
            EXPECT_EQ(waiting->account, visit.account);
            EXPECT_EQ(waiting->deliveryAttempts, 0) << "not counted as a failed attempt";
            EXPECT_EQ(waiting->lastDeliveryError, std::nullopt);
            EXPECT_EQ(delivery->status(), Status::idle());
        }
        EXPECT_TRUE(takeIssues().empty());

        // The colleague's own visit goes to the colleague, and the first visit waits on.
        const Recording next = addVisit(theirs);
        test::runSync(delivery->deliver(next));
        EXPECT_FALSE(stored(next.id));
        EXPECT_EQ(emulator.recordings(theirs).size(), theirsBefore + 1);

        // Once its own clinician is back, the sign-in's sweep delivers it there, once.
        session->signOut();
        // Signing the clinician back in sweeps once more. The visit ends on the clinician's
        // account exactly once, in the registered case as well.
        signIn(test::clinician);
        EXPECT_FALSE(stored(visit.id));
        EXPECT_EQ(emulator.recordings(mine).size(), mineBefore + 1);
        EXPECT_TRUE(takeIssues().empty());
    }
}

TEST_F(DeliveryCoordinatorTest, ADeliveryStoppedByASignInChangeGoesAgainAtOnceWhenItsOwnAccountIsSignedInByThen)
{
    const QString mine = QString::fromLatin1(test::clinician);
    for (const QString &held : { QStringLiteral("recordings/upload-url"), QStringLiteral("upload/*") }) {
        SCOPED_TRACE(held.toStdString());
        if (session->isSignedIn())
            session->signOut();
        signIn(test::clinician);
        const std::size_t before = emulator.recordings(mine).size();
        const Recording visit = addVisit(mine);
        takeIssues();
        emulator.clearRequests();
        emulator.hold(held);

        // The clinician signs out and in again while a step's answer is held: the new sign-in's sweep finds
        // the visit on its way, and the attempt ends as the old sign-in's once the answer comes.
        QCoro::Task<> attempt = delivery->deliver(visit);
        ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(held) == 1; }, 60s));
        session->signOut();
        signIn(test::clinician);
        EXPECT_TRUE(stored(visit.id));
        EXPECT_EQ(emulator.release(held), 1);
        test::runSync(std::move(attempt));

        // Delivered by then, without a wait for the retry loop, and registered once under its own key.
        EXPECT_FALSE(stored(visit.id)) << "delivered under its account's new sign-in";
        EXPECT_EQ(emulator.recordings(mine).size(), before + 1);
        const std::vector<json> registered = registrations();
        ASSERT_EQ(registered.size(), 1u);
        // value with a default makes a body without the key fail the comparison instead of
        // throwing.
        EXPECT_EQ(registered[0].value("idempotency_key", std::string()), upper(visit.id).toStdString());
        EXPECT_TRUE(takeIssues().empty());
    }
}

TEST_F(DeliveryCoordinatorTest, SweepsDoNotOverlapAndARecordingInFlightIsNotSentTwice)
{
    signIn();
    const Recording visit = addVisit();
    emulator.hold(QStringLiteral("upload/*"));
    QCoro::Task<> sweeping = delivery->sweep();
    ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(QStringLiteral("upload/*")) == 1; }, 60s));
    EXPECT_TRUE(delivery->isSweeping());

    const std::size_t before = emulator.requests().size();
    // A second sweep and a direct delivery of the same visit, started while the first sweep is
    // held, both return without sending. The status still names the visit being uploaded.
    test::runSync(delivery->sweep());
    test::runSync(delivery->deliver(visit));
    EXPECT_EQ(emulator.requests().size(), before);
    EXPECT_EQ(delivery->status(), Status::uploading(visit.id));

    EXPECT_EQ(emulator.release(QStringLiteral("upload/*")), 1);
    test::runSync(std::move(sweeping));
    EXPECT_FALSE(delivery->isSweeping());
    // Once released, the first sweep makes the only upload-URL request and delivers the visit.
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 1);
    EXPECT_FALSE(stored(visit.id));
}

class DeliveryRetryLoopTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        DeliveryCoordinator::Options options;
        // The loop steps through these waits and stays on the last one. The gate records each wait
        // asked for and holds the loop until the test releases it.
        options.retryWaits = { 15ms, 30ms, 60ms, 120ms, 300ms };
        options.sleeper = gate.sleeper();
        build(std::move(options));
    }

    // Waits until the loop has asked for at least count waits, then checks it asked for exactly
    // that many, so a loop that runs ahead is caught.
    void waitForWaits(std::size_t count)
    {
        ASSERT_TRUE(test::waitUntil([&] { return gate.waits.size() >= count; })) << gate.waits.size();
        EXPECT_EQ(gate.waits.size(), count);
    }

    test::GatedSleeper gate;
};

TEST_F(DeliveryRetryLoopTest, BacksOffWhileWorkWaitsAndResetsAfterAnIdleCycle)
{
    signIn();
    const Recording visit = addVisit();
    // Upload-URL requests answer 503 until the rule is cleared, so every cycle fails with the
    // visit still waiting.
    emulator.addRule({ "POST", QStringLiteral("recordings/upload-url"), -1, ServiceEmulator::Reply { 503, {}, {} } });

    delivery->start();
    waitForWaits(1); // the first sweep ran at once
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 1);
    for (std::size_t i = 2; i <= 5; ++i) {
        gate.release();
        waitForWaits(i);
    }
    emulator.clearRules();
    gate.release();
    waitForWaits(6); // this cycle delivered, but began with work waiting
    EXPECT_FALSE(stored(visit.id));
    gate.release();
    waitForWaits(7); // nothing waited
    addVisit();
    gate.release();
    waitForWaits(8);

    using W = DeliveryCoordinator::Wait;
    // Each cycle that began with work waiting moves one step along the list, up to 300ms. An idle
    // cycle goes back to 15ms. So cycles 1 to 6 give 30, 60, 120, 300, 300, 300. Idle cycle 7
    // gives 15, and the new visit in cycle 8 gives 30.
    EXPECT_EQ(gate.waits, (std::vector<W> { 30ms, 60ms, 120ms, 300ms, 300ms, 300ms, 15ms, 30ms }));
    EXPECT_TRUE(store->all().empty());
}

TEST_F(DeliveryRetryLoopTest, NetworkReturnSweepsAtOnce)
{
    signIn();
    network->pathUpdated(NetworkMonitor::Reachability::Disconnected);
    ASSERT_TRUE(test::waitUntil([&] { return !network->isReachable(); }));
    const Recording visit = addVisit();

    delivery->start();
    waitForWaits(1);
    EXPECT_TRUE(stored(visit.id)) << "nothing is sent while the network is away";
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 0);

    // Going online sweeps without the gate being released: the visit is delivered while the loop
    // still sits in its first wait.
    network->pathUpdated(NetworkMonitor::Reachability::Online);
    ASSERT_TRUE(test::waitUntil([&] { return !stored(visit.id); }));
    EXPECT_EQ(gate.waits.size(), 1u) << "the loop's wait is neither cut short nor restarted";
}

TEST_F(ServiceFixtureLoopTest, TheRetryLoopGivesTheEventLoopATurnEveryRoundEvenWhenNothingWaits)
{
    // A wait that could not be armed and answers at once, with nothing to deliver: before the fix the loop
    // ran round after round inside start() and held the thread.
    int rounds = 0;
    DeliveryCoordinator::Options options;
    // Answers true at once for rounds 1 to 199, then sleeps for an hour from round 200, until
    // cancelled.
    options.sleeper = [&rounds](DeliveryCoordinator::Wait, CancellationToken token) -> QCoro::Task<bool> {
        if (++rounds < 200)
            co_return true;
        co_return co_await sleepFor(1h, token);
    };
    build(std::move(options));
    std::optional<int> roundsWhenTheLoopTurned;
    // A zero-time timer fires only when the event loop gets a turn, so the rounds counted by then
    // show whether the loop suspended each round.
    QTimer::singleShot(0, [&] { roundsWhenTheLoopTurned = rounds; });
    delivery->start();
    ASSERT_TRUE(test::waitUntil([&] { return roundsWhenTheLoopTurned.has_value(); }));
    EXPECT_LE(*roundsWhenTheLoopTurned, 2) << "the loop suspended every round";
    ASSERT_TRUE(test::waitUntil([&] { return rounds >= 200; }));
}

TEST(ContinuousClockTest, WaitsTheDurationAndEndsEarlyWhenCancelled)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(test::runSync(sleepOnContinuousClock(30ms)));
    EXPECT_GE(timer.elapsed(), 29);

    // A cancelled wait ends at once rather than after its hour, however long the machine takes to say so.
    CancellationToken token;
    std::optional<bool> ended;
    // The coroutine stores whether the hour's sleep ran to its end: true if it did, false if it
    // was cut short.
    auto waiting = [](CancellationToken token, std::optional<bool> *ended) -> QCoro::Task<> {
        *ended = co_await sleepOnContinuousClock(1h, token);
    }(token, &ended);
    // Spins the event loop for 20ms on a condition that never holds, to show the sleep has not
    // ended on its own.
    test::waitUntil([] { return false; }, 20ms);
    EXPECT_FALSE(ended.has_value());
    token.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 60s));
    // Cancelling the token ends the sleep with false.
    EXPECT_FALSE(*ended);
}

} // namespace
} // namespace velmora
