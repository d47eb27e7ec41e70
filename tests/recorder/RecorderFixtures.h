/*
 * Shared helpers for the recorder tests. They provide a temporary recordings folder, a fully
 * filled finished visit whose file names derive from a stamp, and small file, permission and
 * issue-stream utilities. finishedVisit fills every track and the mix with fixed values, so two
 * calls with the same folder and stamp differ only by id.
 */
#pragma once

#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/model/Recording.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

namespace velmora::test {

/// A recordings folder inside a fresh temporary data home; the folder itself is not created.
struct TemporaryRecordingsFolder
{
    QTemporaryDir root;
    // cleanPath drops doubled separators; only the path is computed, and nothing exists until
    // create() runs.
    QString path = QDir::cleanPath(root.path() + QStringLiteral("/VelmoraCapture/Recordings"));

    QUrl file(const QString &name) const { return QUrl::fromLocalFile(path + u'/' + name); }
    QString indexPath() const { return path + QStringLiteral("/recordings.json"); }
    void create() const { ASSERT_TRUE(QDir().mkpath(path)); }
};

/// A finished visit in the folder: two source tracks with outcomes and a mix, awaiting upload. stamp
/// tells its files apart ("20240428-101500").
inline Recording finishedVisit(const QString &folderPath, const QString &stamp, const QUuid &id = QUuid::createUuid())
{
    // Every URL is built from folderPath, so the recording points into that folder whether or not
    // it exists.
    const auto file = [&](const QString &name) { return QUrl::fromLocalFile(folderPath + u'/' + name); };
    Recording recording;
    recording.id = id;
    recording.startedAt = Date::fromSecondsSinceReferenceDate(736000000.25);
    recording.endedAt = Date::fromSecondsSinceReferenceDate(736000930.5);
    // One track per kind in allSourceKinds, named mac-<stamp>-<kind>.wav, while the mix is
    // mac-<stamp>.wav; a stamp of X gives mac-X.wav.
    for (SourceKind kind : allSourceKinds) {
        SourceTrack track;
        track.kind = kind;
        track.url = file(QStringLiteral("mac-%1-%2.wav").arg(stamp, toString(kind)));
        track.start = { Date::fromSecondsSinceReferenceDate(736000000.5), 48000.0, 2 };
        track.outcome = SourceOutcome { 43212000, 1234567890123456789ull, 18446744073709551615ull, 0, 90025,
            std::nullopt, std::nullopt, std::nullopt };
        recording.sources.push_back(track);
    }
    MixResult mix;
    mix.url = file(QStringLiteral("mac-%1.wav").arg(stamp));
    // frames and duration agree at 16000 frames per second: 14400000 / 900 = 16000.
    mix.frames = 14400000;
    mix.duration = 900.0;
    mix.contributed = { SourceKind::systemAudio, SourceKind::microphone };
    mix.alignmentOffsets = { { SourceKind::systemAudio, 0.0 }, { SourceKind::microphone, 0.0125 } };
    mix.measuredRates = { { SourceKind::systemAudio, 48000.5 }, { SourceKind::microphone, 47999.75 } };
    recording.mixed = mix;
    recording.state = Recording::State::awaitingUpload();
    recording.deliveryAttempts = 1;
    recording.startMode = CaptureMode::visit;
    return recording;
}

inline Recording finishedVisit(
    const TemporaryRecordingsFolder &folder, const QString &stamp, const QUuid &id = QUuid::createUuid())
{
    return finishedVisit(folder.path, stamp, id);
}

// Truncate replaces earlier contents; a failed open ends only this helper, not the calling test.
inline void writeFile(const QString &path, const QByteArray &content = QByteArrayLiteral("RIFF"))
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

inline void touchAll(const Recording &recording)
{
    // Creates each audio file the recording refers to, with placeholder contents, so checks
    // looking for its files find them.
    for (const QUrl &url : recording.audioFiles())
        writeFile(url.toLocalFile());
}

// An unopenable file returns an empty array, the same as an empty file.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline mode_t permissions(const QString &path)
{
    struct stat status
    {
    };
    // lstat reads a link's own mode; any failure, such as a missing path, gives 0.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

/// Every issue reported so far.
inline std::vector<CaptureIssue> drain(const IssueReporter::Stream &stream)
{
    std::vector<CaptureIssue> issues;
    // The loop stops at the first empty result from tryReceive, so issues reported after that are
    // not collected.
    while (auto issue = stream.tryReceive())
        issues.push_back(*issue);
    return issues;
}

inline std::vector<QUuid> ids(const std::vector<Recording> &recordings)
{
    std::vector<QUuid> result;
    for (const Recording &recording : recordings)
        result.push_back(recording.id);
    return result;
}

} // namespace velmora::test
