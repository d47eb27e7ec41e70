/*
 * Builds a recordings folder full of pending visits for benchmarks. pendingVisit fills one
 * Recording with every field set, and writePendingVisits writes pendingCount of them to the
 * folder's index file and creates one empty mixed file each. PendingFolder ties both to a
 * temporary directory, relying on member order: root is made first, then folder from its path,
 * then the recordings written into that folder.
 */
#pragma once

#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/recorder/RecordingFolder.h"
#include "VelmoraCaptureCore/recorder/RecordingIndexFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace velmora::bench {

constexpr int pendingCount = 1000;

inline Recording pendingVisit(const QString &folder, int n)
{
    // n is padded to six digits, so visit 7 becomes "000007" and every stamp, and each file name
    // built from it, is distinct and the same length.
    const QString stamp = QStringLiteral("20240428-%1").arg(n, 6, 10, QChar(u'0'));
    Recording recording;
    recording.id = QUuid::createUuid();
    // Each visit is offset by n seconds, so start and end times differ from one visit to the next.
    recording.startedAt = Date::fromSecondsSinceReferenceDate(736000000.25 + n);
    recording.endedAt = Date::fromSecondsSinceReferenceDate(736000930.5 + n);
    // One track per source kind, each with its own file name; writePendingVisits never creates
    // these files.
    for (SourceKind kind : allSourceKinds) {
        SourceTrack track;
        track.kind = kind;
        track.url = QUrl::fromLocalFile(folder + QStringLiteral("/mac-%1-%2.wav").arg(stamp, toString(kind)));
        track.start = { recording.startedAt, 48000.0, 2 };
        track.outcome = SourceOutcome { 43212000, 1234567890123456789ull, 1234568790123456789ull, 0, 90025, 12.5, 1,
            std::nullopt };
        recording.sources.push_back(track);
    }
    MixResult mix;
    mix.url = QUrl::fromLocalFile(folder + QStringLiteral("/mac-%1.wav").arg(stamp));
    mix.frames = 14400000;
    mix.duration = 900.0;
    mix.contributed = { SourceKind::systemAudio, SourceKind::microphone };
    mix.alignmentOffsets = { { SourceKind::systemAudio, 0.0 }, { SourceKind::microphone, 0.0125 } };
    mix.measuredRates = { { SourceKind::systemAudio, 48000.5 }, { SourceKind::microphone, 47999.75 } };
    mix.bleed = MixResult::Bleed { 0.42, 310.5 };
    recording.mixed = mix;
    CaptureQuality quality;
    quality.visitDuration = 900.25;
    quality.mixedDuration = 900.0;
    quality.droppedSamples = { { SourceKind::systemAudio, 0 }, { SourceKind::microphone, 12 } };
    quality.measuredRates = mix.measuredRates;
    recording.quality = quality;
    // Awaiting upload after two failed attempts, with the last error kept, as a visit waiting for
    // another delivery try.
    recording.state = Recording::State::awaitingUpload();
    recording.lastDeliveryError = QStringLiteral("Upload failed (503).");
    recording.deliveryAttempts = 2;
    recording.startMode = CaptureMode::visit;
    return recording;
}

/// Writes pendingCount pending visits into folder's index; only the mixed file of each is on disk, as
/// after a good mix, so that all() tests every file of a recording before it finds one.
inline std::vector<Recording> writePendingVisits(const QString &folder)
{
    std::vector<Recording> recordings;
    for (int n = 0; n < pendingCount; ++n)
        recordings.push_back(pendingVisit(folder, n));
    RecordingIndexFile { RecordingFolder(folder) }.write(recordings);
    for (const Recording &recording : recordings) {
        QFile file(recording.mixed->url.toLocalFile());
        // Opening for writing creates the empty mixed file; the QFile closes when it goes out of
        // scope at the end of each pass.
        file.open(QIODevice::WriteOnly);
    }
    return recordings;
}

/// A temporary recordings folder holding pendingCount pending visits.
struct PendingFolder
{
    QTemporaryDir root;
    // Built from root's path, so it must stay declared after root; recordings, declared after it,
    // are written into this folder.
    QString folder = QDir::cleanPath(root.path() + QStringLiteral("/VelmoraCapture/Recordings"));
    std::vector<Recording> recordings = writePendingVisits(folder);
};

} // namespace velmora::bench
