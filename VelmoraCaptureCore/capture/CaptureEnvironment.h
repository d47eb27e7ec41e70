#pragma once

#include "Platform/PulseConnection.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

/// A diagnostic snapshot of the audio set-up at one moment: the transports of the default input and
/// output, whether the two are one device, and which known audio applications use audio now. Used only as
/// breadcrumb data; never stored or uploaded. A default device that is a remap or filter of another
/// (echo cancellation, a virtual microphone) is judged by the device it sits on.
struct CaptureEnvironment
{
    enum class SharedDeviceRule {
        /// The input is the output's own monitor.
        identity,
        /// Input and output belong to the same sound card.
        related,
        /// Input and output sit on the same bus path.
        uid,
        /// Two readable devices that nothing joins.
        none,
        /// No default input or output, or the server could not be read.
        unreadable,
    };

    /// The facts the rule is decided from.
    struct DeviceFacts
    {
        bool sameObject = false;
        bool related = false;
        /// The input's "device.bus_path", the part of its identity it shares with other functions of the
        /// same physical device; absent when it has none.
        std::optional<QString> inputUIDStem;
        std::optional<QString> outputUIDStem;

        friend bool operator==(const DeviceFacts &, const DeviceFacts &) = default;
    };

    QString inputTransport = QStringLiteral("unknown");
    QString outputTransport = QStringLiteral("unknown");
    bool sharedDevice = false;
    SharedDeviceRule sharedDeviceRule = SharedDeviceRule::unreadable;
    /// Known applications using audio now, each once, in ascending order.
    QStringList audioApps;
    /// Distinct other applications using audio now.
    int otherAudioApps = 0;

    /// Reads the snapshot through the application's shared audio-server connection. Blocks on the server;
    /// never fails: what cannot be read gives the neutral values.
    static CaptureEnvironment read();
    static CaptureEnvironment read(PulseConnection &connection);

    /// Six text entries for a breadcrumb's data.
    QMap<QString, QString> breadcrumbData() const;

    static QString toString(SharedDeviceRule rule);
    /// The known audio applications' identifiers, this application's own among them.
    static const QStringList &knownAudioApps();
    /// A device's transport name from its properties ("usb", "bluetooth", "builtIn", "virtual", …).
    static QString transportName(const PulseProperties &properties);
    /// The facts about an input and an output device.
    static DeviceFacts deviceFacts(const PulseDeviceInfo &input, const PulseDeviceInfo &output);
    /// The rule for the facts, first match wins; no facts (a device missing) is unreadable.
    static SharedDeviceRule decideRule(const std::optional<DeviceFacts> &facts);
    /// Splits the identifiers of the applications using audio into the sorted known ones and a count of
    /// the distinct others.
    static void classifyApplications(const QStringList &identifiers, QStringList &known, int &others);

    friend bool operator==(const CaptureEnvironment &, const CaptureEnvironment &) = default;
};

} // namespace velmora
