/*
 * Checks how CaptureEnvironment describes the audio setup around a capture: the transport name it
 * gives a device, the shared-device rule it derives from facts that join input and output, how it
 * counts applications, and its text breadcrumb map. The pure functions are fed hand-built
 * PulseProperties and PulseDeviceInfo values through the props and device helpers. The server
 * tests need the test audio services, start real clients that declare a chosen process binary, and
 * poll readings until they settle. The last test points a fresh connection at a socket that does
 * not exist and expects the default-constructed snapshot.
 */
#include "tests/model/CapturePrinters.h"

#include "VelmoraCaptureCore/capture/CaptureEnvironment.h"

#include "Platform/AudioApplicationIdentity.h"
#include "Platform/ProcessAudioSnapshot.h"
#include "Platform/PulseRecordStream.h"

#include "AudioTestSupport.h"
#include "support/Coro.h"
#include "support/Services.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using Rule = CaptureEnvironment::SharedDeviceRule;

namespace {

// Builds a property map from literal key/value pairs, converting both sides from UTF-8 so that the
// test tables stay short.
PulseProperties props(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    PulseProperties result;
    for (const auto &[key, value] : entries)
        result.emplace(QString::fromUtf8(key), QString::fromUtf8(value));
    return result;
}

// A device with only index, card and properties set; these tests pass UINT32_MAX as the card of a
// device that has none.
PulseDeviceInfo device(uint32_t index, uint32_t card, PulseProperties properties = {})
{
    PulseDeviceInfo info;
    info.index = index;
    info.card = card;
    info.properties = std::move(properties);
    return info;
}

} // namespace

TEST(CaptureEnvironmentTest, TransportNamesComeFromBusApiAndClass)
{
    // The expected names fix the precedence: on a pci bus an internal form factor gives builtIn
    // and an hdmi profile gives hdmi; a bluez api gives bluetooth even with no bus; the abstract,
    // monitor and filter classes give virtual; an api alone, or no properties at all, gives
    // unknown.
    const std::pair<PulseProperties, const char *> cases[] = {
        { props({ { "device.bus", "pci" }, { "device.form_factor", "internal" } }), "builtIn" },
        { props({ { "device.bus", "pci" }, { "device.api", "alsa" } }), "pci" },
        { props({ { "device.bus", "pci" }, { "device.profile.name", "hdmi-stereo-extra1" } }), "hdmi" },
        { props({ { "device.bus", "usb" }, { "device.form_factor", "headset" } }), "usb" },
        { props({ { "device.bus", "bluetooth" }, { "device.api", "bluez" } }), "bluetooth" },
        { props({ { "device.api", "bluez5" } }), "bluetooth" },
        { props({ { "device.bus", "firewire" } }), "fireWire" },
        { props({ { "device.bus", "thunderbolt" } }), "thunderbolt" },
        { props({ { "device.bus", "spi" } }), "spi" },
        { props({ { "device.bus", "bus\x01" } }), "unknown" },
        { props({ { "device.class", "abstract" } }), "virtual" },
        { props({ { "device.class", "monitor" } }), "virtual" },
        { props({ { "device.class", "filter" }, { "device.master_device", "mic-feed.monitor" } }), "virtual" },
        { props({ { "device.api", "alsa" } }), "unknown" },
        { props({}), "unknown" },
    };
    // The expected name is streamed into the failure message, so a failing row names itself.
    for (const auto &[properties, name] : cases)
        EXPECT_EQ(CaptureEnvironment::transportName(properties), QString::fromUtf8(name)) << name;
}

TEST(CaptureEnvironmentTest, TheRuleTakesTheFirstTestThatJoinsTheDevices)
{
    using Facts = CaptureEnvironment::DeviceFacts;
    // Two different bus paths; the cases below use a and a for matching paths and a and b for
    // paths that differ.
    const QString a = QStringLiteral("pci-0000:00:1f.3");
    const QString b = QStringLiteral("usb-0000:00:14.0-2");
    // The rows check the order in which the rule is taken: no facts gives unreadable, the first
    // flag gives identity, related comes next, equal paths alone give uid, and different or
    // one-sided missing paths give none.
    const std::pair<std::optional<Facts>, Rule> cases[] = {
        { std::nullopt, Rule::unreadable },
        { Facts { true, false, {}, {} }, Rule::identity },
        { Facts { false, true, a, b }, Rule::related },
        { Facts { false, false, a, a }, Rule::uid },
        { Facts { false, false, a, b }, Rule::none },
        { Facts { false, false, a, std::nullopt }, Rule::none },
        { Facts { false, false, std::nullopt, std::nullopt }, Rule::none },
    };
    // toString turns the expected rule into text for the failure message.
    for (const auto &[facts, rule] : cases)
        EXPECT_EQ(CaptureEnvironment::decideRule(facts), rule) << CaptureEnvironment::toString(rule).toStdString();
}

TEST(CaptureEnvironmentTest, FactsJoinAMonitorACardOrABusPath)
{
    // Device 7 is the monitor of sink 3, so only the first flag is expected, and a monitor joined
    // to its own sink is not also counted as related.
    PulseDeviceInfo monitor = device(7, UINT32_MAX);
    monitor.monitorOfSink = 3;
    const auto facts = CaptureEnvironment::deviceFacts(monitor, device(3, UINT32_MAX));
    EXPECT_EQ(facts, (CaptureEnvironment::DeviceFacts { true, false, {}, {} }));

    // Card 4 on both sides makes the pair related, while two devices that both carry UINT32_MAX
    // must not match on that value.
    const auto sameCard = CaptureEnvironment::deviceFacts(device(1, 4), device(2, 4));
    EXPECT_TRUE(sameCard.related);
    EXPECT_FALSE(CaptureEnvironment::deviceFacts(device(1, UINT32_MAX), device(2, UINT32_MAX)).related)
        << "devices without a card are not related";

    // The cards differ (4 and 5) but the bus paths are equal, which the expectation maps to the
    // uid rule.
    const auto paths
        = CaptureEnvironment::deviceFacts(device(1, 4, props({ { "device.bus_path", "usb-0000:00:14.0-2" } })),
            device(2, 5, props({ { "device.bus_path", "usb-0000:00:14.0-2" } })));
    EXPECT_EQ(CaptureEnvironment::decideRule(paths), Rule::uid);
}

TEST(CaptureEnvironmentTest, ApplicationsAreCountedOnceEach)
{
    QStringList known;
    // Starts at -1 so that the expectation of 3 shows the call sets the count rather than adding
    // to it.
    int others = -1;
    // Seven entries: two known identifiers, one of them repeated, plus an upper-case copy of a
    // known one. The expected known list is sorted with no duplicates; the unknown names obs,
    // pacat (counted once despite its repeat) and the upper-case copy give 3.
    CaptureEnvironment::classifyApplications(
        { QStringLiteral("us.zoom.xos"), QStringLiteral("org.mozilla.firefox"), QStringLiteral("us.zoom.xos"),
            QStringLiteral("pacat"), QStringLiteral("obs"), QStringLiteral("pacat"), QStringLiteral("US.ZOOM.XOS") },
        known, others);
    EXPECT_EQ(known, (QStringList { QStringLiteral("org.mozilla.firefox"), QStringLiteral("us.zoom.xos") }));
    EXPECT_EQ(others, 3) << "membership is case-sensitive";

    // An empty call clears the list left from the call before and sets the count to 0, so nothing
    // carries over between calls.
    CaptureEnvironment::classifyApplications({}, known, others);
    EXPECT_TRUE(known.isEmpty());
    EXPECT_EQ(others, 0);
    // The known list has 24 entries and includes this application's own identifier, which the
    // server test below expects never to appear in a reading.
    EXPECT_EQ(CaptureEnvironment::knownAudioApps().size(), 24);
    EXPECT_TRUE(CaptureEnvironment::knownAudioApps().contains(QStringLiteral("co.velmora.VelmoraCapture")));
}

TEST(CaptureEnvironmentTest, BreadcrumbDataHasSixTextEntries)
{
    // A default snapshot gives exactly six entries: both transports unknown, sharedDevice false,
    // rule unreadable, an empty app list and zero others.
    CaptureEnvironment environment;
    EXPECT_EQ(environment.breadcrumbData(),
        (QMap<QString, QString> { { QStringLiteral("inputTransport"), QStringLiteral("unknown") },
            { QStringLiteral("outputTransport"), QStringLiteral("unknown") },
            { QStringLiteral("sharedDevice"), QStringLiteral("false") },
            { QStringLiteral("sharedDeviceRule"), QStringLiteral("unreadable") },
            { QStringLiteral("audioApps"), QString() }, { QStringLiteral("otherAudioApps"), QStringLiteral("0") } }));
    environment.sharedDevice = true;
    environment.sharedDeviceRule = Rule::related;
    // The expectations show apps joined by a comma without spaces in the given order, booleans as
    // "true"/"false" and the count in decimal.
    environment.audioApps = { QStringLiteral("com.hnc.Discord"), QStringLiteral("us.zoom.xos") };
    environment.otherAudioApps = 12;
    const auto data = environment.breadcrumbData();
    EXPECT_EQ(data.value(QStringLiteral("sharedDevice")), QStringLiteral("true"));
    EXPECT_EQ(data.value(QStringLiteral("sharedDeviceRule")), QStringLiteral("related"));
    EXPECT_EQ(data.value(QStringLiteral("audioApps")), QStringLiteral("com.hnc.Discord,us.zoom.xos"));
    EXPECT_EQ(data.value(QStringLiteral("otherAudioApps")), QStringLiteral("12"));
}

TEST(AudioApplicationIdentityTest, LinuxIdentitiesTranslateToKnownIdentifiers)
{
    // The expected results show that a portal app id beats a wrapper binary, that application.id
    // beats the binary, that matching is case-sensitive (a capitalised binary gives nothing) and
    // that application.name alone is not translated.
    const std::pair<PulseProperties, const char *> cases[] = {
        { props({ { "application.process.binary", "zoom" } }), "us.zoom.xos" },
        { props({ { "application.process.binary", "google-chrome" } }), "com.google.Chrome" },
        { props({ { "application.process.binary", "chrome" } }), "com.google.Chrome" },
        { props({ { "application.process.binary", "firefox" } }), "org.mozilla.firefox" },
        { props({ { "application.process.binary", "teams-for-linux" } }), "com.microsoft.teams2" },
        { props({ { "pipewire.access.portal.app_id", "us.zoom.Zoom" }, { "application.process.binary", "bwrap" } }),
            "us.zoom.xos" },
        { props({ { "application.id", "org.mozilla.firefox" }, { "application.process.binary", "firefox-bin" } }),
            "org.mozilla.firefox" },
        { props({ { "application.process.binary", "Zoom" } }), "" },
        { props({ { "application.name", "zoom" } }), "" },
    };
    for (const auto &[properties, expected] : cases)
        EXPECT_EQ(AudioApplicationIdentity::translate(properties), QString::fromUtf8(expected)) << expected;
}

TEST(AudioApplicationIdentityTest, UnknownApplicationsKeepTheirOwnIdentity)
{
    // identifier falls back in order: application.id, then the process binary, then
    // application.name; an empty map gives an empty string.
    EXPECT_EQ(AudioApplicationIdentity::identifier(
                  props({ { "application.id", "org.gnome.Calls" }, { "application.process.binary", "gnome-calls" } })),
        QStringLiteral("org.gnome.Calls"));
    EXPECT_EQ(AudioApplicationIdentity::identifier(
                  props({ { "application.process.binary", "pacat" }, { "application.name", "silence" } })),
        QStringLiteral("pacat"));
    EXPECT_EQ(AudioApplicationIdentity::identifier(props({ { "application.name", "Jitsi Meet" } })),
        QStringLiteral("Jitsi Meet"));
    EXPECT_EQ(AudioApplicationIdentity::identifier({}), QString());

    // processID accepts a positive whole number; empty text, zero, a negative and trailing letters
    // all give no value.
    EXPECT_EQ(AudioApplicationIdentity::processID(props({ { "application.process.id", "4242" } })), 4242);
    for (const char *bad : { "", "0", "-3", "12abc" })
        EXPECT_FALSE(AudioApplicationIdentity::processID(props({ { "application.process.id", bad } }))) << bad;
}

namespace {

// Seconds of 8 kHz mono 16-bit silence, enough for a player to stay connected while the test looks.
QString writeSilence(const QString &path, int seconds)
{
    // Writes a 44-byte PCM WAV header and then zeros; returns an empty string when the file cannot
    // be opened. For 30 s: 30 × 8000 × 2 = 480,000 data bytes and a RIFF size of 480,036.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const quint32 dataBytes = quint32(seconds) * 8000 * 2;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // The fmt chunk: size 16, PCM format 1, one channel, 8000 Hz, byte rate 16000 (8000 frames × 2
    // bytes), block align 2, 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    // Zero bytes are silence in 16-bit PCM; the int cast keeps the size within what QByteArray
    // takes.
    file.write(QByteArray(int(dataBytes), '\0'));
    return path;
}

// A client of the audio server that declares binary as its process binary.
std::unique_ptr<QProcess> startClient(const QString &program, const QStringList &arguments, const QString &binary)
{
    // PULSE_PROP puts the given property on the client's streams, so the server reports the chosen
    // binary whatever program runs. Output goes to the null device so parec's recorded data is
    // thrown away instead of filling a pipe nobody reads.
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_PROP"), QStringLiteral("application.process.binary=") + binary);
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    process->waitForStarted();
    return process;
}

void stopClient(QProcess &process)
{
    // Kill and then wait, so the client is gone from the server before the test reads the
    // environment again.
    process.kill();
    process.waitForFinished();
}

} // namespace

TEST(CaptureEnvironmentServerTest, NamesTheApplicationsUsingAudioButNotItself)
{
    VELMORA_REQUIRE_SERVICES();
    PulseConnection connection;
    connection.connect();
    // The baseline that later readings are compared with; no application is expected to be using
    // audio yet.
    const CaptureEnvironment before = CaptureEnvironment::read(connection);
    EXPECT_TRUE(before.audioApps.isEmpty());

    // Our own record stream carries this application's identifier, yet this process is never counted.
    PulseRecordStream ownStream(std::make_shared<PulseConnection>());
    ownStream.start(QStringLiteral("virtual-mic"), [](const float *, uint32_t, uint64_t) { return true; });

    QTemporaryDir folder;
    const QString silence = writeSilence(folder.filePath(QStringLiteral("silence.wav")), 30);
    // The player declares a binary that translates to a known identifier; the recorder declares
    // one that does not, so it should add exactly one to the other count.
    auto player = startClient(
        QStringLiteral("paplay"), { QStringLiteral("--device=speakers"), silence }, QStringLiteral("zoom"));
    auto recorder = startClient(
        QStringLiteral("parec"), { QStringLiteral("--device=virtual-mic") }, QStringLiteral("velmora-test-recorder"));

    CaptureEnvironment during;
    // Polls until one more unknown app is counted and a known one is listed; demanding exactly one
    // more shows that the harness's own record stream is not counted.
    const bool seen = test::waitUntil([&] {
        during = CaptureEnvironment::read(connection);
        return during.otherAudioApps == before.otherAudioApps + 1 && !during.audioApps.isEmpty();
    });
    EXPECT_TRUE(seen) << during.audioApps.join(QLatin1Char(',')).toStdString() << " others " << during.otherAudioApps;
    EXPECT_EQ(during.audioApps, QStringList { QStringLiteral("us.zoom.xos") });

    // The player's identifier is listed once, and this application's identifier not at all, even
    // though its own stream is open.
    const QStringList identifiers = ProcessAudioSnapshot::activeBundleIDs(connection);
    EXPECT_EQ(identifiers.count(QStringLiteral("us.zoom.xos")), 1);
    EXPECT_FALSE(identifiers.contains(QStringLiteral("co.velmora.VelmoraCapture")));

    ownStream.stop();
    stopClient(*player);
    stopClient(*recorder);
    // After every client is gone, the whole reading must return to the baseline.
    EXPECT_TRUE(test::waitUntil([&] { return CaptureEnvironment::read(connection) == before; }));
}

TEST(CaptureEnvironmentServerTest, ADefaultSinkChangeShowsInTheNextReading)
{
    VELMORA_REQUIRE_SERVICES();
    PulseConnection connection;
    connection.connect();
    // On destruction the guard restores the default sink and source and moves streams that existed
    // before back to their devices.
    test::AudioServerGuard server;

    // The default microphone remaps the monitor of "mic-feed"; with "speakers" as the output they are two devices.
    const CaptureEnvironment apart = CaptureEnvironment::read(connection);
    EXPECT_EQ(apart.sharedDeviceRule, Rule::none);
    EXPECT_FALSE(apart.sharedDevice);
    EXPECT_EQ(apart.inputTransport, QStringLiteral("virtual"));
    EXPECT_EQ(apart.outputTransport, QStringLiteral("virtual"));

    // The default is changed by a separate command, so the wait on serverInfo makes sure this
    // connection sees the change before the next reading.
    server.setDefaultSink(QStringLiteral("mic-feed"));
    ASSERT_TRUE(test::waitUntil([&] { return connection.serverInfo().defaultSinkName == QStringLiteral("mic-feed"); }));
    const CaptureEnvironment together = CaptureEnvironment::read(connection);
    // Output is now mic-feed, whose monitor the default microphone remaps, so the pair is joined
    // by identity.
    EXPECT_EQ(together.sharedDeviceRule, Rule::identity);
    EXPECT_TRUE(together.sharedDevice);

    server.setDefaultSink(QStringLiteral("speakers"));
    ASSERT_TRUE(test::waitUntil([&] { return connection.serverInfo().defaultSinkName == QStringLiteral("speakers"); }));
    EXPECT_EQ(CaptureEnvironment::read(connection).sharedDeviceRule, Rule::none);
}

TEST(CaptureEnvironmentServerTest, NoServerGivesTheNeutralSnapshot)
{
    // isNull tells an unset variable from an empty one, so the restore below puts back exactly
    // what was there.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server");
    PulseConnection connection;
    const CaptureEnvironment environment = CaptureEnvironment::read(connection);
    // Restored straight after the read so that later tests connect to the real server again.
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    EXPECT_EQ(environment, CaptureEnvironment {});
}
