/*
 * Builds a visit left in the mixing state, writing a real WAV of a sine tone for each source kind
 * into the given folder and attaching it as a source track with its outcome.
 */
#pragma once

#include "VelmoraCaptureCore/model/Recording.h"

#include "mixer/MixerFixtures.h"

#include <cmath>

namespace velmora::test {

inline constexpr int sourceRate = 48000;

/// A visit left mixing by a run that ended: two real one-second source files with their outcomes.
inline Recording interruptedVisit(const QString &folder, const QString &stamp, int64_t frames = sourceRate)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.startedAt = Date::fromSecondsSinceReferenceDate(736000000.0);
    recording.endedAt = recording.startedAt.addingSeconds(1.0);
    recording.startMode = CaptureMode::visit;
    recording.state = Recording::State::mixing();
    // Each kind gets its own tone at amplitude 0.4, the frequency doubling per kind: 440 Hz, then
    // 880 Hz.
    double frequency = 440.0;
    for (SourceKind kind : allSourceKinds) {
        // Files are named from the stamp and the kind, so visits with different stamps can share
        // one folder.
        const QString path = folder + QStringLiteral("/mac-%1-%2.wav").arg(stamp, toString(kind));
        writeWav(path, sourceRate, 2, frames, [frequency](int64_t frame, int) {
            return 0.4f * float(std::sin(2.0 * M_PI * frequency * double(frame) / sourceRate));
        });
        SourceTrack track = sourceTrack(kind, path, 0.0, std::nullopt, frames);
        track.start.wallClock = recording.startedAt;
        recording.sources.push_back(track);
        frequency *= 2;
    }
    return recording;
}

} // namespace velmora::test
