/*
 * Tests ProcessAudioSnapshot, which turns a reading of audio clients, recording streams and
 * playing streams into one ProcessAudioState per client process. The first test builds a Reading
 * by hand. It checks snapshot, objectIDs and activeBundleIDs, with ownProcess as the process to
 * leave out. The other tests read the same things from the test audio server through a
 * PulseConnection: with call clients started for the purpose, and with no server at all.
 */
#include "Platform/ProcessAudioSnapshot.h"

#include "CallsFixtures.h"
#include "support/QStringPrinter.h"
#include "support/Services.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// The process id treated as this process in hand-built readings; client 5 declares it and must be
// left out.
constexpr qint64 ownProcess = 4242;

// The process id is added only when pid is non-zero, so client(0, ...) builds a client without
// one.
PulseProperties client(qint64 pid, const QString &binary)
{
    PulseProperties properties { { QStringLiteral("application.process.binary"), binary } };
    if (pid)
        properties.emplace(QStringLiteral("application.process.id"), QString::number(pid));
    return properties;
}

// Properties default to empty. Streams 99 and 7 pass their own, so a stream can carry an identity
// of its own.
PulseStreamInfo stream(uint32_t client, bool corked, PulseProperties properties = {})
{
    PulseStreamInfo info;
    info.client = client;
    info.corked = corked;
    info.properties = std::move(properties);
    return info;
}

} // namespace

TEST(ProcessAudioSnapshotTest, EachClientOfAnotherProcessIsOneEntryWithItsRunningStreams)
{
    ProcessAudioSnapshot::Reading reading;
    reading.clients = {
        { 1, client(100, QStringLiteral("zoom")) }, // records and plays
        { 2, client(200, QStringLiteral("firefox")) }, // only plays
        { 3, client(300, QStringLiteral("zoom")) }, // a second process of one application, corked
        { 4, client(0, QStringLiteral("pulseaudio")) }, // no process id
        { 5, client(ownProcess, QStringLiteral("velmora")) }, // ourselves
        { 6, client(600, QStringLiteral("pavucontrol")) }, // no streams
        { 7, {} }, // declares nothing
    };
    // Stream 99 refers to no listed client. Client 3's streams are corked, so they count as
    // neither recording nor playing.
    reading.recorders = { stream(1, false), stream(3, true), stream(4, false), stream(5, false),
        stream(99, false, client(900, QStringLiteral("zoom"))) };
    reading.players = { stream(1, false), stream(2, false), stream(3, true), stream(5, false),
        stream(7, false, { { QStringLiteral("application.process.id"), QStringLiteral("700") } }) };

    // Entries follow client order, and pavucontrol appears under its binary name. Clients 4 (no
    // process id), 5 (this process) and 7 (no identity), and stream 99, give no entry.
    const std::vector<ProcessAudioState> expected {
        { QStringLiteral("us.zoom.xos"), true, true },
        { QStringLiteral("org.mozilla.firefox"), false, true },
        { QStringLiteral("us.zoom.xos"), false, false },
        { QStringLiteral("pavucontrol"), false, false },
    };
    EXPECT_EQ(ProcessAudioSnapshot::snapshot(reading, ownProcess), expected);
    // The client that declares only a process id through its stream is a process without an identity.
    EXPECT_EQ(ProcessAudioSnapshot::objectIDs(reading, ownProcess), (std::vector<uint32_t> { 1, 2, 3, 6, 7 }));
    // Only clients with a running stream count, so the corked zoom client and pavucontrol add
    // nothing.
    EXPECT_EQ(ProcessAudioSnapshot::activeBundleIDs(reading, ownProcess),
        (QStringList { QStringLiteral("us.zoom.xos"), QStringLiteral("org.mozilla.firefox") }));
    // An empty reading yields no entries.
    EXPECT_TRUE(ProcessAudioSnapshot::snapshot(ProcessAudioSnapshot::Reading {}, ownProcess).empty());
}

TEST(ProcessAudioSnapshotTest, AStandInCallClientShowsWithBothFlagsAndAPlayerWithOutputOnly)
{
    VELMORA_REQUIRE_SERVICES();
    PulseConnection connection;
    CallClient call(QStringLiteral("zoom"), { QStringLiteral("record"), QStringLiteral("play") });
    CallClient player(QStringLiteral("firefox"), { QStringLiteral("play") });
    ASSERT_TRUE(call.isReady());
    ASSERT_TRUE(player.isReady());

    // The server also carries the harness's own clients, so entriesFor narrows the check to each
    // bundle.
    const auto snapshot = ProcessAudioSnapshot::snapshot(connection);
    EXPECT_EQ(entriesFor(snapshot, QStringLiteral("us.zoom.xos")),
        (std::vector<ProcessAudioState> { { QStringLiteral("us.zoom.xos"), true, true } }));
    EXPECT_EQ(entriesFor(snapshot, QStringLiteral("org.mozilla.firefox")),
        (std::vector<ProcessAudioState> { { QStringLiteral("org.mozilla.firefox"), false, true } }));
    const QStringList active = ProcessAudioSnapshot::activeBundleIDs(connection);
    EXPECT_EQ(active.count(QStringLiteral("us.zoom.xos")), 1);
    EXPECT_FALSE(active.contains(QStringLiteral("co.velmora.VelmoraCapture")));

    // After the cork, the call client's entry keeps both flags false, and zoom drops out of the
    // active list.
    ASSERT_TRUE(call.cork());
    EXPECT_EQ(entriesFor(ProcessAudioSnapshot::snapshot(connection), QStringLiteral("us.zoom.xos")),
        (std::vector<ProcessAudioState> { { QStringLiteral("us.zoom.xos"), false, false } }));
    EXPECT_FALSE(ProcessAudioSnapshot::activeBundleIDs(connection).contains(QStringLiteral("us.zoom.xos")));
}

TEST(ProcessAudioSnapshotTest, NoServerGivesEmptyResults)
{
    // Saved and restored by hand. The checks are EXPECT rather than ASSERT, so the test never
    // returns early and the restore always runs.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server");
    PulseConnection connection;
    EXPECT_TRUE(ProcessAudioSnapshot::snapshot(connection).empty());
    EXPECT_TRUE(ProcessAudioSnapshot::activeBundleIDs(connection).isEmpty());
    EXPECT_TRUE(ProcessAudioSnapshot::objectIDs(connection).empty());
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}
