#pragma once

#include "Platform/PulseConnection.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora {

/// Names the applications behind PulseAudio streams the way the rest of the program knows applications:
/// by the reverse-DNS identifiers of the known call and media applications ("us.zoom.xos"). A fixed
/// table translates Linux identities (an application id, a Flatpak id, a binary name) to those
/// identifiers. Clients declare these properties themselves, so an identity is a hint, never a proof.
class AudioApplicationIdentity
{
public:
    /// A stream of another process that is recording or playing now.
    struct Stream
    {
        QString identifier;
        qint64 processID = 0;
        /// A source output (the process records); otherwise a sink input (it plays).
        bool recording = false;
    };

    /// The known identifier for the stream's declared identity, or an empty text when the table has none.
    static QString translate(const PulseProperties &properties);
    /// translate(), or else the stream's own Linux identity: its application id, Flatpak id, binary name
    /// or application name, the first one present; empty when it declares none of them.
    static QString identifier(const PulseProperties &properties);
    /// The declared process id, when it is a positive number.
    static std::optional<qint64> processID(const PulseProperties &properties);

    /// The uncorked source outputs, then sink inputs, of other processes, each with its client's
    /// properties filling what the stream lacks. The server's own streams (no process id) and this
    /// process's streams are left out. Blocks on the server; throws PulseError when it cannot be asked.
    static std::vector<Stream> activeStreams(PulseConnection &connection);
    /// The identifiers of the processes recording or playing now, once per process, recorders first.
    static QStringList activeIdentifiers(PulseConnection &connection);
};

} // namespace velmora
