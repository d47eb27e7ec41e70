#pragma once

#include <QHashFunctions>
#include <QString>

namespace velmora {

/// One process that uses audio, as call detection sees it: the application identifier it goes by and
/// whether it is recording (input) and playing (output) now.
struct ProcessAudioState
{
    /// Never empty in a snapshot.
    QString bundleID;
    bool isRunningInput = false;
    bool isRunningOutput = false;

    friend bool operator==(const ProcessAudioState &, const ProcessAudioState &) = default;
};

inline size_t qHash(const ProcessAudioState &state, size_t seed = 0)
{
    return qHashMulti(seed, state.bundleID, state.isRunningInput, state.isRunningOutput);
}

} // namespace velmora
