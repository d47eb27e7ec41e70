#pragma once

#include "Platform/PulseConnection.h"

#include <QString>

#include <optional>

namespace velmora {

/// Names the applications behind PulseAudio streams the way the rest of the program knows applications:
/// by the reverse-DNS identifiers of the known call and media applications ("us.zoom.xos"). A fixed
/// table translates Linux identities (an application id, a Flatpak id, a binary name) to those
/// identifiers. Clients declare these properties themselves, so an identity is a hint, never a proof.
class AudioApplicationIdentity
{
public:
    /// The known identifier for the stream's declared identity, or an empty text when the table has none.
    static QString translate(const PulseProperties &properties);
    /// translate(), or else the stream's own Linux identity: its application id, Flatpak id, binary name
    /// or application name, the first one present; empty when it declares none of them.
    static QString identifier(const PulseProperties &properties);
    /// The declared process id, when it is a positive number.
    static std::optional<qint64> processID(const PulseProperties &properties);
};

} // namespace velmora
