#include "Platform/PulseConnection.h"

#include "support/Coro.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <mutex>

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

    velmora::test::run(
        QStringLiteral("pactl"), { QStringLiteral("set-default-source"), QStringLiteral("virtual-mic") });
    EXPECT_TRUE(velmora::test::waitUntil(
        [&] { return connection.serverInfo().defaultSourceName == QStringLiteral("virtual-mic"); }));
}

TEST(PulseConnectionTest, NoServerIsAnErrorAndNothingIsStarted)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server");
    PulseConnection connection;
    EXPECT_THROW(connection.connect(std::chrono::seconds(2)), PulseError);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_THROW(connection.serverInfo(), PulseError);
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}
