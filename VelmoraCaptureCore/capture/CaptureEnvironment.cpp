/*
 * Takes a snapshot of the audio set-up from the audio server. The default source and sink are
 * looked up by name and followed through their master devices to the device beneath. Their
 * properties give transport names, and the pair is reduced to facts and then to a shared-device
 * rule. The identifiers of applications using audio are split into known ones and a count of the
 * others. A server failure while the devices are read leaves them absent, which gives the
 * unreadable rule and unknown transports instead of an error.
 */
#include "VelmoraCaptureCore/capture/CaptureEnvironment.h"

#include "Platform/BundleInfo.h"
#include "Platform/ProcessAudioSnapshot.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

// An absent key and an empty value both give an empty string, so callers cannot tell them apart.
QString property(const PulseProperties &properties, const char *key)
{
    const auto it = properties.find(QString::fromLatin1(key));
    return it == properties.end() ? QString() : it->second;
}

std::optional<QString> busPath(const PulseDeviceInfo &device)
{
    const QString path = property(device.properties, "device.bus_path");
    // An empty bus path counts as none, so two devices with empty paths never match under the uid
    // rule.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool isPlainName(const QString &text)
{
    // Only printable ASCII of up to 32 characters passes; transportName reports any other bus name
    // as "unknown".
    if (text.isEmpty() || text.size() > 32)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7e; });
}

std::optional<PulseDeviceInfo> findByName(const std::vector<PulseDeviceInfo> &devices, const QString &name)
{
    // A device without a master property gives an empty name here, and that ends
    // underlyingDevice's walk.
    if (name.isEmpty())
        return std::nullopt;
    for (const PulseDeviceInfo &device : devices)
        if (device.name == name)
            return device;
    return std::nullopt;
}

// The device a remap, echo-cancel or other filter device ultimately sits on: such a default device is a
// processing layer whose card, bus and transport are those of its master. The bound stops a loop of masters.
std::optional<PulseDeviceInfo> underlyingDevice(const std::vector<PulseDeviceInfo> &devices, const QString &name)
{
    std::optional<PulseDeviceInfo> device = findByName(devices, name);
    // At most eight hops; in a loop of masters, the walk ends on whichever device the eighth hop
    // reached. An unknown default name gives no device at all, while a master name that matches
    // nothing keeps the last device found.
    for (int depth = 0; device && depth < 8; ++depth) {
        auto master = findByName(devices, property(device->properties, "device.master_device"));
        if (!master)
            break;
        device = std::move(master);
    }
    return device;
}

} // namespace

QString CaptureEnvironment::toString(SharedDeviceRule rule)
{
    switch (rule) {
    case SharedDeviceRule::identity:
        return QStringLiteral("identity");
    case SharedDeviceRule::related:
        return QStringLiteral("related");
    case SharedDeviceRule::uid:
        return QStringLiteral("uid");
    case SharedDeviceRule::none:
        return QStringLiteral("none");
    case SharedDeviceRule::unreadable:
        return QStringLiteral("unreadable");
    }
    // Reached only for a value outside the enum, and gives an empty string.
    return {};
}

const QStringList &CaptureEnvironment::knownAudioApps()
{
    // Built on the first call only. The last entry is this application's own identifier, so its
    // own use of audio counts as known.
    static const QStringList known {
        QStringLiteral("us.zoom.xos"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.cisco.webexmeetingsapp"),
        QStringLiteral("com.webex.meetingmanager"),
        QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.google.Chrome.helper"),
        QStringLiteral("com.apple.Safari"),
        QStringLiteral("com.apple.WebKit.GPU"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("org.mozilla.plugincontainer"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.microsoft.edgemac.helper"),
        QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.brave.Browser.helper"),
        QStringLiteral("com.apple.FaceTime"),
        QStringLiteral("com.apple.avconferenced"),
        QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.apple.Music"),
        QStringLiteral("com.spotify.client"),
        QStringLiteral("com.apple.QuickTimePlayerX"),
        QStringLiteral("com.apple.TV"),
        BundleInfo::identifier,
    };
    return known;
}

QString CaptureEnvironment::transportName(const PulseProperties &properties)
{
    static const QHash<QString, QString> buses {
        { QStringLiteral("pci"), QStringLiteral("pci") },
        { QStringLiteral("usb"), QStringLiteral("usb") },
        { QStringLiteral("bluetooth"), QStringLiteral("bluetooth") },
        { QStringLiteral("firewire"), QStringLiteral("fireWire") },
        { QStringLiteral("ieee1394"), QStringLiteral("fireWire") },
        { QStringLiteral("thunderbolt"), QStringLiteral("thunderbolt") },
    };
    // A card's internal speakers or microphone sit on its bus too; the form factor tells them apart.
    if (property(properties, "device.form_factor") == QLatin1String("internal"))
        return QStringLiteral("builtIn");
    // Checked before the bus, so an HDMI output on a PCI card is "hdmi", not "pci".
    if (property(properties, "device.profile.name").startsWith(QLatin1String("hdmi")))
        return QStringLiteral("hdmi");
    const QString bus = property(properties, "device.bus");
    // Both "firewire" and "ieee1394" map to "fireWire"; buses not in the table fall through.
    if (const QString name = buses.value(bus); !name.isEmpty())
        return name;
    // A bus not in the table is passed on as it is when plain; for example, "platform" stays
    // "platform".
    if (!bus.isEmpty())
        return isPlainName(bus) ? bus : QStringLiteral("unknown");
    const QString api = property(properties, "device.api");
    // Recognizes Bluetooth devices that carry no bus property by their API.
    if (api == QLatin1String("bluez") || api == QLatin1String("bluez5"))
        return QStringLiteral("bluetooth");
    const QString deviceClass = property(properties, "device.class");
    // Null sinks, remapped or filtered devices, and the monitors of sinks.
    if (deviceClass == QLatin1String("abstract") || deviceClass == QLatin1String("filter")
        || deviceClass == QLatin1String("monitor"))
        return QStringLiteral("virtual");
    return QStringLiteral("unknown");
}

CaptureEnvironment::DeviceFacts CaptureEnvironment::deviceFacts(
    const PulseDeviceInfo &input, const PulseDeviceInfo &output)
{
    DeviceFacts facts;
    // UINT32_MAX marks an input that monitors no sink. The monitor of the default sink returns at
    // once, with the other facts left at their defaults.
    if (input.monitorOfSink != UINT32_MAX && input.monitorOfSink == output.index) {
        facts.sameObject = true;
        return facts;
    }
    // Two devices that both lack a card (UINT32_MAX) are not counted as related.
    facts.related = input.card != UINT32_MAX && input.card == output.card;
    facts.inputUIDStem = busPath(input);
    facts.outputUIDStem = busPath(output);
    return facts;
}

CaptureEnvironment::SharedDeviceRule CaptureEnvironment::decideRule(const std::optional<DeviceFacts> &facts)
{
    // Checks in order: identity, then related, then equal bus paths. A missing path on either side
    // gives none.
    if (!facts)
        return SharedDeviceRule::unreadable;
    if (facts->sameObject)
        return SharedDeviceRule::identity;
    if (facts->related)
        return SharedDeviceRule::related;
    if (!facts->inputUIDStem || !facts->outputUIDStem)
        return SharedDeviceRule::none;
    return *facts->inputUIDStem == *facts->outputUIDStem ? SharedDeviceRule::uid : SharedDeviceRule::none;
}

void CaptureEnvironment::classifyApplications(const QStringList &identifiers, QStringList &known, int &others)
{
    // Static, so the set is built from knownAudioApps() once.
    static const QSet<QString> knownSet(knownAudioApps().begin(), knownAudioApps().end());
    QSet<QString> knownFound;
    QSet<QString> otherFound;
    // The sets drop duplicates, so an identifier listed twice counts once.
    for (const QString &identifier : identifiers)
        (knownSet.contains(identifier) ? knownFound : otherFound).insert(identifier);
    known = QStringList(knownFound.begin(), knownFound.end());
    // QSet has no order, so the list is sorted to give the same result for the same applications.
    std::sort(known.begin(), known.end());
    others = int(otherFound.size());
}

CaptureEnvironment CaptureEnvironment::read()
{
    return read(*PulseConnection::shared());
}

CaptureEnvironment CaptureEnvironment::read(PulseConnection &connection)
{
    CaptureEnvironment environment;

    std::optional<PulseDeviceInfo> input;
    std::optional<PulseDeviceInfo> output;
    // If sinks() throws after the input was found, the input is kept and the output stays absent.
    // The rule is then unreadable, but inputTransport is still filled in.
    try {
        const PulseServerInfo server = connection.serverInfo();
        input = underlyingDevice(connection.sources(), server.defaultSourceName);
        output = underlyingDevice(connection.sinks(), server.defaultSinkName);
    } catch (const std::exception &) {
        // No server, or it stopped answering: the devices stay unreadable.
    }
    std::optional<DeviceFacts> facts;
    if (input && output)
        facts = deviceFacts(*input, *output);
    environment.sharedDeviceRule = decideRule(facts);
    // identity, related and uid count as shared; none and unreadable do not.
    environment.sharedDevice = environment.sharedDeviceRule == SharedDeviceRule::identity
        || environment.sharedDeviceRule == SharedDeviceRule::related
        || environment.sharedDeviceRule == SharedDeviceRule::uid;
    // A missing device keeps the "unknown" default transport.
    if (input)
        environment.inputTransport = transportName(input->properties);
    if (output)
        environment.outputTransport = transportName(output->properties);

    // Empty when the server cannot be read: no applications can be named.
    const QStringList identifiers = ProcessAudioSnapshot::activeBundleIDs(connection);
    classifyApplications(identifiers, environment.audioApps, environment.otherAudioApps);
    return environment;
}

QMap<QString, QString> CaptureEnvironment::breadcrumbData() const
{
    // sharedDevice becomes "true" or "false", audioApps is joined with commas (empty when there
    // are none), and otherAudioApps is a decimal count.
    return {
        { QStringLiteral("inputTransport"), inputTransport },
        { QStringLiteral("outputTransport"), outputTransport },
        { QStringLiteral("sharedDevice"), sharedDevice ? QStringLiteral("true") : QStringLiteral("false") },
        { QStringLiteral("sharedDeviceRule"), toString(sharedDeviceRule) },
        { QStringLiteral("audioApps"), audioApps.join(QLatin1Char(',')) },
        { QStringLiteral("otherAudioApps"), QString::number(otherAudioApps) },
    };
}

} // namespace velmora
