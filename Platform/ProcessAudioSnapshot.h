#pragma once

#include "Platform/ProcessAudioState.h"
#include "Platform/PulseConnection.h"

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velmora {

/// Which processes record and play audio now, read afresh from the audio server on every call; nothing
/// is cached. A process is a PulseAudio client that declares its process id: it records while one of its
/// source outputs is uncorked and plays while one of its sink inputs is. Clients without a process id
/// (the server's own streams) and this process's own clients are left out. Identities come from
/// AudioApplicationIdentity and are declared by the clients themselves: hints, never proof.
class ProcessAudioSnapshot
{
public:
    /// The most one reading waits for the server.
    static constexpr std::chrono::milliseconds readLimit { 1000 };

    /// What one round trip to the server gives.
    struct Reading
    {
        std::vector<PulseStreamInfo> recorders;
        std::vector<PulseStreamInfo> players;
        std::map<uint32_t, PulseProperties> clients;
    };

    /// The three lists, asked for together and awaited up to limit; nothing when the server cannot be
    /// reached, fails a list or answers late. Must not be called on the connection's own thread.
    static std::optional<Reading> read(PulseConnection &connection, std::chrono::milliseconds limit = readLimit);

    /// The process objects: the indices of the clients counted as processes, in the server's order.
    static std::vector<uint32_t> objectIDs(PulseConnection &connection);
    /// One entry per process object with an identity, in the server's order; empty when the server cannot
    /// be read.
    static std::vector<ProcessAudioState> snapshot(PulseConnection &connection);
    /// The identities of the processes recording or playing, in the server's order, duplicates kept;
    /// empty when the server cannot be read.
    static QStringList activeBundleIDs(PulseConnection &connection);

    /// The same, from a reading; ownProcess is left out.
    static std::vector<uint32_t> objectIDs(const Reading &reading, qint64 ownProcess);
    static std::vector<ProcessAudioState> snapshot(const Reading &reading, qint64 ownProcess);
    static QStringList activeBundleIDs(const Reading &reading, qint64 ownProcess);
};

} // namespace velmora
