/*
 * Tests PulseConnection against the harness's audio server: devices and defaults, server events
 * through a subscription, failure with no server, and many threads calling one shared connection.
 * Crowd drives those calls and counts answers, failures and non-timeout errors.
 * StallingSoundServer plays a server that never answers, hangs up, or answers only once released,
 * and PulseServerForScope holds its address for the scope of the failing calls. The stress tests
 * check that every caller fails within its own limit and that the same connection later reaches a
 * server that answers.
 */
#include "Platform/PulseConnection.h"

#include "Platform/ProcessAudioSnapshot.h"
#include "Platform/PulseRecordStream.h"

#include "StallingSoundServer.h"
#include "support/Coro.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <pulse/def.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using velmora::PulseConnection;
using velmora::PulseError;

TEST(PulseConnectionTest, ListsTheServersDevicesAndDefaults)
{
    VELMORA_REQUIRE_SERVICES();
    PulseConnection connection;
    connection.connect();
    const auto info = connection.serverInfo();
    EXPECT_EQ(info.defaultSinkName, QStringLiteral("speakers"));
    EXPECT_EQ(info.defaultSourceName, QStringLiteral("virtual-mic"));

    const auto sinks = connection.sinks();
    QStringList sinkNames;
    for (const auto &sink : sinks)
        sinkNames << sink.name;
    EXPECT_TRUE(sinkNames.contains(QStringLiteral("speakers")));
    EXPECT_TRUE(sinkNames.contains(QStringLiteral("mic-feed")));

    const auto speakers = connection.sinkByName(QStringLiteral("speakers"));
    ASSERT_TRUE(speakers);
    EXPECT_EQ(speakers->monitorSourceName, QStringLiteral("speakers.monitor"));
    EXPECT_GT(speakers->sampleRate, 0u);
    EXPECT_GT(speakers->channels, 0);

    const auto monitor = connection.sourceByName(QStringLiteral("speakers.monitor"));
    ASSERT_TRUE(monitor);
    // A monitor source refers by index to the sink it monitors; a plain source such as virtual-mic
    // holds UINT32_MAX there.
    EXPECT_EQ(monitor->monitorOfSink, speakers->index);
    const auto mic = connection.sourceByName(QStringLiteral("virtual-mic"));
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->monitorOfSink, UINT32_MAX);
    EXPECT_FALSE(connection.sourceByName(QStringLiteral("no-such-source")));

    // The harness keeps a silent player on each sink.
    EXPECT_GE(connection.sinkInputs().size(), 2u);
}

TEST(PulseConnectionTest, ADefaultSourceChangeArrivesAsAServerEvent)
{
    VELMORA_REQUIRE_SERVICES();
    PulseConnection connection;
    connection.connect();
    std::mutex lock;
    int serverEvents = 0;
    // The count is guarded by the mutex that the wait's predicate also takes, since events and the
    // predicate run on different threads.
    connection.subscribe([&](const PulseConnection::Event &event) {
        if (event.facility == PulseConnection::Facility::server) {
            std::lock_guard guard(lock);
            ++serverEvents;
        }
    });

    velmora::test::run(
        QStringLiteral("pactl"), { QStringLiteral("set-default-source"), QStringLiteral("mic-feed.monitor") });
    EXPECT_TRUE(velmora::test::waitUntil([&] {
        std::lock_guard guard(lock);
        return serverEvents > 0;
    }));
    EXPECT_EQ(connection.serverInfo().defaultSourceName, QStringLiteral("mic-feed.monitor"));

    // Restores virtual-mic as the default for later tests; the wait makes sure the change has
    // landed before the test ends.
    velmora::test::run(
        QStringLiteral("pactl"), { QStringLiteral("set-default-source"), QStringLiteral("virtual-mic") });
    EXPECT_TRUE(velmora::test::waitUntil(
        [&] { return connection.serverInfo().defaultSourceName == QStringLiteral("virtual-mic"); }));
}

TEST(PulseConnectionTest, NoServerIsAnErrorAndNothingIsStarted)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Points the client at a socket path that does not exist; afterwards the old value is put
    // back, or unset if there was none.
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server");
    PulseConnection connection;
    // connect must fail within its 2 s limit and leave the connection unconnected, so a later
    // query throws too.
    EXPECT_THROW(connection.connect(std::chrono::seconds(2)), PulseError);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_THROW(connection.serverInfo(), PulseError);
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

namespace {

using namespace std::chrono_literals;
using velmora::ProcessAudioSnapshot;
using velmora::PulseRecordStream;
using velmora::test::PulseServerForScope;
using velmora::test::StallingSoundServer;

/// Calls of every kind that the application's audio code makes, from many threads at once on one
/// shared connection; counts what they came to.
class Crowd
{
public:
    explicit Crowd(std::shared_ptr<PulseConnection> connection)
        : m_connection(std::move(connection))
    {
    }

    /// Every thread makes `rounds` calls in turn, each with one of the limits; the slow kinds (which
    /// wait the connection's own five seconds) only in the first round.
    void run(int threads, int rounds, const std::vector<std::chrono::milliseconds> &limits)
    {
        std::vector<std::thread> crowd;
        for (int t = 0; t < threads; ++t)
            crowd.emplace_back([this, t, rounds, &limits] {
                for (int round = 0; round < rounds; ++round)
                    call(round == 0 ? t % 4 : t % 2, limits[size_t(t * 7 + round) % limits.size()]);
            });
        for (std::thread &thread : crowd)
            thread.join();
    }

    void call(int kind, std::chrono::milliseconds limit)
    {
        try {
            // Stays true for kinds 0 and 3, where returning without a throw is the answer.
            bool answered = true;
            switch (kind) {
            case 0:
                m_connection->connect(limit);
                break;
            case 1:
                answered = ProcessAudioSnapshot::read(*m_connection, limit).has_value();
                break;
            case 2:
                answered = !m_connection->serverInfo().defaultSinkName.isEmpty();
                break;
            default: {
                PulseRecordStream stream(m_connection);
                stream.start(QStringLiteral("virtual-mic"), [](const float *, uint32_t, uint64_t) { return true; });
                stream.stop();
                break;
            }
            }
            ++(answered ? m_answered : m_failed);
        } catch (const PulseError &error) {
            ++m_failed;
            if (error.code() != PA_ERR_TIMEOUT)
                ++m_otherErrors;
        } catch (const std::exception &error) {
            std::lock_guard guard(m_lock);
            m_unexpected << QString::fromUtf8(error.what());
        }
        // Sampled after every call, whatever its outcome, so any count above 0 means some thread
        // saw the connection up.
        if (m_connection->isConnected())
            ++m_sawConnected;
    }

    int answered() const { return m_answered; }
    int failed() const { return m_failed; }
    /// Failures that were not a timeout.
    int otherErrors() const { return m_otherErrors; }
    int sawConnected() const { return m_sawConnected; }
    QStringList unexpected() const
    {
        std::lock_guard guard(m_lock);
        return m_unexpected;
    }

private:
    const std::shared_ptr<PulseConnection> m_connection;
    // Bumped from every crowd thread, hence atomic; m_unexpected is a QStringList and goes under
    // m_lock instead.
    std::atomic<int> m_answered = 0;
    std::atomic<int> m_failed = 0;
    std::atomic<int> m_otherErrors = 0;
    std::atomic<int> m_sawConnected = 0;
    mutable std::mutex m_lock;
    QStringList m_unexpected;
};

class PulseConnectionStressTest : public ::testing::TestWithParam<StallingSoundServer::Behaviour>
{
};

// A desktop at login, its audio server still starting (it accepts and says nothing) or failing (it
// accepts and hangs up): every caller learns that, none takes down another's wait, and the same
// connection reaches the server that answers afterwards.
TEST_P(PulseConnectionStressTest, ManyCallersAtOnceAllFailAndTheNextServerIsReached)
{
    VELMORA_REQUIRE_SERVICES();
    StallingSoundServer server(GetParam());
    ASSERT_TRUE(server.isListening());
    auto connection = std::make_shared<PulseConnection>();
    constexpr int threads = 16;
    constexpr int rounds = 4;
    {
        const PulseServerForScope scope(server.address());
        Crowd crowd(connection);
        // 16 threads × 4 rounds make 64 calls, each bound to be refused: failed must be exactly
        // 64, and no thread may see the connection connected.
        crowd.run(threads, rounds, { 20ms, 60ms, 150ms, 400ms, 40ms, 250ms });
        EXPECT_EQ(crowd.unexpected(), QStringList());
        EXPECT_EQ(crowd.answered(), 0);
        EXPECT_EQ(crowd.failed(), threads * rounds);
        EXPECT_EQ(crowd.sawConnected(), 0);
        // Only a server that stays silent makes every failure a timeout; one that hangs up may
        // fail calls with other codes.
        if (GetParam() == StallingSoundServer::Behaviour::silent) {
            EXPECT_EQ(crowd.otherErrors(), 0);
        }
        EXPECT_GT(server.accepted(), 0);
    }
    // Outside the scope, the same connection object must reach the harness's answering server, so
    // no earlier failure may leave it stuck.
    connection->connect(20s);
    EXPECT_EQ(connection->serverInfo().defaultSinkName, QStringLiteral("speakers"));
}

INSTANTIATE_TEST_SUITE_P(, PulseConnectionStressTest,
    ::testing::Values(StallingSoundServer::Behaviour::silent, StallingSoundServer::Behaviour::closing),
    [](const auto &info) {
        return info.param == StallingSoundServer::Behaviour::silent ? std::string("NeverAnswering")
                                                                    : std::string("Closing");
    });

TEST(PulseConnectionLateServerTest, ACallerStillWaitingGetsTheLateAnswerWhileOthersGiveUpAndThenRecords)
{
    VELMORA_REQUIRE_SERVICES();
    StallingSoundServer server(StallingSoundServer::Behaviour::late);
    ASSERT_TRUE(server.isListening());
    auto connection = std::make_shared<PulseConnection>();
    const PulseServerForScope scope(server.address());

    // One caller waits with a long limit; once its attempt has reached the server, a crowd of callers
    // with short limits joins it and gives up.
    std::atomic<bool> patientConnected = false;
    std::string patientError;
    // Started first with a 60 s limit so its attempt is the one under way when the others arrive;
    // its error is kept as text to print if it never connects.
    std::thread patient([&] {
        try {
            connection->connect(60s);
            patientConnected = true;
        } catch (const PulseError &error) {
            patientError = error.what();
        }
    });
    // Waits until the server has accepted that attempt, so the crowd joins it rather than opening
    // attempts of its own.
    ASSERT_TRUE(velmora::test::waitUntil([&] { return server.accepted() > 0; }, 30s));
    Crowd impatient(connection);
    std::vector<std::thread> crowd;
    for (int t = 0; t < 12; ++t)
        crowd.emplace_back([&, t] { impatient.call(t % 2, std::chrono::milliseconds(20 + 30 * t)); });
    for (std::thread &thread : crowd)
        thread.join();
    EXPECT_EQ(impatient.unexpected(), QStringList());
    EXPECT_EQ(impatient.failed(), 12);
    EXPECT_EQ(impatient.otherErrors(), 0);
    EXPECT_EQ(server.accepted(), 1) << "the others waited for the attempt under way";
    EXPECT_FALSE(patientConnected);

    // Releasing the server lets it answer, and only the patient caller, still within its 60 s,
    // connects.
    server.release();
    patient.join();
    EXPECT_TRUE(patientConnected) << patientError;
    EXPECT_EQ(connection->serverInfo().defaultSinkName, QStringLiteral("speakers"));

    // Many callers at once on the connection that answered; then a recording through it.
    Crowd after(connection);
    // Everyone gets a 30 s limit. Round 0 includes record streams on virtual-mic, and no call may
    // fail now.
    after.run(12, 2, { 30s });
    EXPECT_EQ(after.unexpected(), QStringList());
    EXPECT_EQ(after.failed(), 0);
    PulseRecordStream stream(connection);
    std::atomic<uint64_t> frames = 0;
    stream.start(QStringLiteral("virtual-mic"), [&](const float *, uint32_t count, uint64_t) {
        frames += count;
        return true;
    });
    // Waits for 4800 frames through the callback, showing that a recording runs on the connection
    // that answered late.
    EXPECT_TRUE(velmora::test::waitUntil([&] { return frames.load() >= 4800; }, 20s));
    stream.stop();
}

} // namespace
