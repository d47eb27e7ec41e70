#pragma once

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/model/SourceTrack.h"

#include "Platform/HostTime.h"

#include "support/OtherFileSystem.h"
#include "support/TemporaryDataHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace velmora::test {

/// Writes a 16-bit PCM WAV file whose samples sample(frame, channel) gives, in blocks.
inline void writeWav(const QString &path, int rate, int channels, int64_t frames,
    const std::function<float(int64_t frame, int channel)> &sample)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> block(size_t(65536) * size_t(channels));
    for (int64_t start = 0; start < frames; start += 65536) {
        const int64_t count = std::min<int64_t>(65536, frames - start);
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                block[size_t(i * channels + c)] = sample(start + i, c);
        sf_writef_float(file, block.data(), count);
    }
    sf_close(file);
}

/// A file of constant value on every channel: DC passes the resampler unchanged, which makes levels easy
/// to check.
inline void writeLevel(const QString &path, int rate, int channels, int64_t frames, float level)
{
    writeWav(path, rate, channels, frames, [level](int64_t, int) { return level; });
}

/// The samples of a mono 16-bit file, as integers.
inline std::vector<short> readSamples(const QString &path, int *rate = nullptr)
{
    SF_INFO info {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (rate)
        *rate = info.samplerate;
    return samples;
}

constexpr uint64_t hostTimeOrigin = 5'000'000'000'000ull;

/// A stopped source whose first buffer came offset seconds after the origin. With a measured rate, its
/// outcome spans frames / rate seconds of active capture, so that rate is what it measures.
inline SourceTrack sourceTrack(SourceKind kind, const QString &path, double offset = 0.0,
    std::optional<double> measuredRate = std::nullopt, int64_t frames = 480000)
{
    SourceTrack track;
    track.kind = kind;
    track.url = QUrl::fromLocalFile(path);
    track.start.nominalSampleRate = 48000.0;
    track.start.channelCount = 2;
    SourceOutcome outcome;
    outcome.framesWritten = frames;
    outcome.firstBufferHostTime = hostTimeOrigin + HostTime::ticks(offset);
    outcome.lastBufferHostTime
        = outcome.firstBufferHostTime + HostTime::ticks(measuredRate ? double(frames) / *measuredRate : 1.0);
    track.outcome = outcome;
    return track;
}

/// A home disk filled up beside a recordings folder moved to a roomy disk: for as long as it lives,
/// $XDG_DATA_HOME is a small file system of its own with no room left, and its recordings folder a link to
/// the folder given. Needs the privilege to mount (tests run as root have it); else isValid() is false.
class FullHomeDisk
{
public:
    explicit FullHomeDisk(const QString &roomyFolder)
        : m_small(roomyFolder, 512 * 1024)
        , m_previous(qgetenv("XDG_DATA_HOME"))
        , m_hadPrevious(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        if (!m_small.isValid())
            return;
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_small.path()));
        const QString recordings = StorageLocations::recordingsFolderURL();
        if (!QDir().mkpath(QFileInfo(recordings).path()) || !QFile::link(roomyFolder, recordings))
            return;
        QFile filler(m_small.path() + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 * 1024, '\0');
        while (filler.write(block) == block.size() && filler.flush()) { }
        filler.close();
        m_valid = true;
    }
    ~FullHomeDisk()
    {
        if (m_hadPrevious)
            qputenv("XDG_DATA_HOME", m_previous);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    FullHomeDisk(const FullHomeDisk &) = delete;
    FullHomeDisk &operator=(const FullHomeDisk &) = delete;

    bool isValid() const { return m_valid; }
    static constexpr const char *unavailable = "a small file system cannot be mounted here";

private:
    OtherFileSystem m_small;
    QByteArray m_previous;
    bool m_hadPrevious;
    bool m_valid = false;
};

} // namespace velmora::test
