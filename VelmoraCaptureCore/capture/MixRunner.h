#pragma once

#include "VelmoraCaptureCore/capture/AudioMixer.h"
#include "VelmoraCaptureCore/model/SourceTrack.h"

#include "Platform/SerialQueue.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <vector>

namespace velmora {

/// Runs the audio mixer off the caller's thread, one mix at a time for the whole process, and puts a time
/// limit on the wait. A mix that overruns is left to finish on the queue and its staged file is removed
/// when it ends.
class MixRunner
{
public:
    using Mixer = std::function<AudioMixer::StagedMix(const std::vector<SourceTrack> &, const QUrl &)>;

    /// mixer runs every mix; AudioMixer::mix unless a test gives another.
    explicit MixRunner(Mixer mixer = {});
    MixRunner(const MixRunner &) = delete;
    MixRunner &operator=(const MixRunner &) = delete;

    /// The process's one runner.
    static MixRunner &shared();

    /// Mixes tracks for destination on the runner's queue. Answers the staged mix or throws what the mixer
    /// threw, or TimeoutError once timeout seconds have passed since the call, whichever comes first; the
    /// time spent waiting behind earlier mixes counts. Resumes the caller exactly once, on its own thread;
    /// callable from any thread with an event loop, which it never blocks.
    QCoro::Task<AudioMixer::StagedMix> mix(std::vector<SourceTrack> tracks, QUrl destination, double timeout);

private:
    Mixer m_mixer;
    SerialQueue m_queue;
    // Time limits fire here, whatever the mix queue or the caller's thread is busy with.
    SerialQueue m_deadlines;
};

} // namespace velmora
