/*
 * Shared Recording fixtures for the model tests. recordingFile builds a file URL under one fixed
 * recordings directory, capturingVisit returns a freshly started visit with one track per source
 * kind, and deliveredOnceVisit extends that visit with outcomes, a mix, quality data, both ledgers
 * and a failed delivery. The tests compare against these values and against fixed JSON text, so
 * any field changed here also changes the expected text in RecordingJSONTest.cpp.
 */
#pragma once

#include "CapturePrinters.h"

#include "VelmoraCaptureCore/model/Recording.h"

namespace velmora::test {

inline QUrl recordingFile(const QString &name)
{
    return QUrl::fromLocalFile(QStringLiteral("/home/clinician/.local/share/VelmoraCapture/Recordings/") + name);
}

/// A visit as the recorder creates it: two tracks, no outcomes, capturing.
inline Recording capturingVisit()
{
    Recording recording;
    recording.id = QUuid::fromString(QStringLiteral("6f1a2b3c-4d5e-4f60-8a9b-0c1d2e3f4a5b"));
    recording.startedAt = Date::fromSecondsSinceReferenceDate(736000000.25);
    // One track is made per entry of allSourceKinds, in that order; the expected text lists
    // systemAudio first, and deliveredOnceVisit relies on that order when it indexes sources[0]
    // and sources[1].
    for (SourceKind kind : allSourceKinds) {
        SourceTrack track;
        track.kind = kind;
        track.url = recordingFile(QStringLiteral("mac-20240428-101500-%1.wav").arg(toString(kind)));
        // The fields are wall clock, nominal rate and channel count, as the written start object
        // shows; the wall clock falls a quarter second after startedAt.
        track.start = { Date::fromSecondsSinceReferenceDate(736000000.5), 48000.0, 2 };
        recording.sources.push_back(track);
    }
    recording.state = Recording::State::capturing();
    recording.startMode = CaptureMode::visit;
    return recording;
}

/// A finished visit with every optional part present.
inline Recording deliveredOnceVisit()
{
    Recording recording = capturingVisit();
    recording.endedAt = Date::fromSecondsSinceReferenceDate(736000930.5);
    recording.label = QStringLiteral("Follow-up visit");
    recording.sources[0].outcome
        = SourceOutcome { 43212000, 1234567890123456789ull, 18446744073709551615ull, 0, 90025, 30.0, 1, std::nullopt };
    recording.sources[1].outcome = SourceOutcome { 43200000, 1234567890200000000ull, 1234568790200000000ull, 12, 90000,
        std::nullopt, std::nullopt, std::nullopt };
    MixResult mix;
    mix.url = recordingFile(QStringLiteral("mac-20240428-103051.wav"));
    mix.frames = 14400000;
    mix.duration = 900.0;
    mix.contributed = { SourceKind::systemAudio, SourceKind::microphone };
    mix.alignmentOffsets = { { SourceKind::systemAudio, 0.0 }, { SourceKind::microphone, 0.0125 } };
    mix.measuredRates = { { SourceKind::systemAudio, 48000.5 }, { SourceKind::microphone, 47999.75 } };
    mix.rejectedRates = std::map<SourceKind, MixResult::RejectedRate> {};
    mix.rejectedOffsets = std::map<SourceKind, double> {};
    mix.shortReads = 0;
    mix.bleed = MixResult::Bleed { 0.42, 310.5 };
    recording.mixed = mix;
    recording.state = Recording::State::awaitingUpload();
    CaptureQuality quality;
    quality.visitDuration = 900.25;
    quality.mixedDuration = 900.0;
    quality.droppedSamples = { { SourceKind::systemAudio, 0 }, { SourceKind::microphone, 12 } };
    // Quality reuses the mix's measured rates, so the same map appears twice in the written text.
    quality.measuredRates = mix.measuredRates;
    quality.sleptSeconds = 12.5;
    recording.quality = quality;
    recording.lastDeliveryError = QStringLiteral("Upload failed (503).");
    recording.deliveryAttempts = 2;
    // pausedAt is unset, so only closedSeconds and count are written for this ledger.
    recording.pauses = PauseLedger { std::nullopt, 30.0, 1 };
    recording.slept = SleepLedger { 12.5, 1 };
    return recording;
}

} // namespace velmora::test
