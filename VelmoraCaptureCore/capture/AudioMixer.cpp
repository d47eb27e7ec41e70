/*
 * Mixes the recorded source tracks into one mono file at the target rate. plan() aligns each track
 * by its first buffer's host time, prepending leading silence to later tracks and rejecting large
 * offsets. mix() runs the chunked loop into a staged file beside the destination and counts its
 * frames. It removes the staged file on any failure. StagedMix::commit() then flushes the file and
 * renames it over the destination, and tries to flush the folder.
 */
#include "VelmoraCaptureCore/capture/AudioMixer.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/capture/AudioFileError.h"
#include "VelmoraCaptureCore/capture/BleedMeter.h"
#include "VelmoraCaptureCore/capture/MixOutputFile.h"

#include "Platform/HostTime.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

void removeQuietly(const QString &path)
{
    ::unlink(nativePath(path).constData());
}

int64_t framesOfFile(const QString &path)
{
    SF_INFO info {};
    SNDFILE *file = sf_open(nativePath(path).constData(), SFM_READ, &info);
    if (!file)
        throw AudioFileError(AudioFileError::Operation::reopen, path, QString::fromUtf8(sf_strerror(nullptr)));
    sf_close(file);
    // Frames are counted by reopening the closed file, not by adding up what was written.
    return info.frames;
}

struct LoopOutcome
{
    std::optional<MixResult::Bleed> bleed;
    int64_t shortReads = 0;
};

LoopOutcome runMixLoop(const AudioMixer::Plan &plan, MixOutputFile &output)
{
    constexpr size_t chunk = AudioMixer::chunkFrames;
    BleedMeter meter;
    for (const auto &reader : plan.readers)
        meter.reserve(reader->kind(), reader->expectedFrames());

    std::vector<float> mixBuffer(chunk);
    // Fixed for the whole mix: a source that ends early leaves silence, not a louder partner.
    const float gain = plan.readers.size() == 1 ? 1.0f : 1.0f / float(plan.readers.size());
    LoopOutcome outcome;

    struct Active
    {
        AudioMixer::Reader *reader;
        std::vector<float> chunk;
        size_t frames = 0;
    };
    std::vector<Active> active;
    for (const auto &reader : plan.readers)
        active.push_back({ reader.get(), std::vector<float>(chunk) });

    // Each pass reads one chunk from every active source and writes the longest of them. The loop
    // ends once every reader has finished.
    while (!active.empty()) {
        size_t longest = 0;
        for (Active &source : active) {
            AudioMixer::Reader &reader = *source.reader;
            source.frames = 0;
            if (reader.isFinished)
                continue;
            // Alignment silence is taken before any real audio; for example, 3200 frames of
            // silence come out as zeros ahead of the first read.
            const int64_t silence = reader.silenceRemaining;
            const int64_t taken = std::min<int64_t>(silence, chunk);
            reader.silenceRemaining = silence - taken;
            float *samples = source.chunk.data();
            // A chunk that is all silence reads nothing from the source.
            if (silence >= int64_t(chunk)) {
                std::fill_n(samples, chunk, 0.0f);
                source.frames = chunk;
            } else {
                std::fill_n(samples, size_t(taken), 0.0f);
                // The rest of the chunk after the last silent frames is filled by the reader.
                source.frames = size_t(taken) + reader.read(samples + taken, chunk - size_t(taken));
            }
            // A short chunk counts as a short read only when the source is neither finished nor
            // out of input.
            if (source.frames < chunk && !reader.isFinished && !reader.isInputExhausted())
                ++outcome.shortReads;
            if (source.frames > 0)
                meter.ingest(reader.kind(), samples, source.frames);
            // The longest source sets how much is written; shorter ones add nothing past their own
            // frames, so the mix holds silence there.
            longest = std::max(longest, source.frames);
        }

        if (longest > 0) {
            std::fill_n(mixBuffer.data(), longest, 0.0f);
            for (const Active &source : active) {
                const float *samples = source.chunk.data();
                float *mixed = mixBuffer.data();
                for (size_t i = 0; i < source.frames; ++i)
                    mixed[i] += samples[i] * gain;
            }
            output.write(mixBuffer.data(), longest);
        }
        // Finished readers are dropped only after their last chunk has been mixed.
        std::erase_if(active, [](const Active &source) { return source.reader->isFinished; });
    }
    outcome.bleed = meter.measure();
    return outcome;
}

// Data first, then the folder entry, so that a crash right after the commit cannot leave a mixed file
// without its audio once the sources have been deleted.
void syncPath(const QString &path, bool folder)
{
    // A folder is opened with O_DIRECTORY so that fsync flushes its entries. Either failure closes
    // any open descriptor and throws with errno's text.
    const int fd = ::open(nativePath(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw AudioFileError(AudioFileError::Operation::write, path, QString::fromLocal8Bit(std::strerror(error)));
    }
    ::close(fd);
}

} // namespace

const AudioMixer::Format &AudioMixer::targetFormat()
{
    static const Format format { MixResult::sampleRate, 1 };
    return format;
}

AudioMixer::MixError::MixError(Case errorCase)
    : m_case(errorCase)
    , m_what(message().toStdString())
{
}

bool AudioMixer::MixError::isNoInputs(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MixError &e) {
        // True only for a MixError of the noInputs case; any other exception gives false.
        return e.errorCase() == Case::noInputs;
    } catch (...) {
        return false;
    }
}

QString AudioMixer::MixError::message() const
{
    switch (m_case) {
    case Case::noInputs:
        return QStringLiteral("Neither audio source produced a recording");
    case Case::converterUnavailable:
        return QStringLiteral("Could not convert the recorded audio to 16 kHz mono");
    }
    return {};
}

AudioMixer::Decoding AudioMixer::defaultDecoding()
{
    // Parallel decoding is chosen only when more than one hardware thread is reported.
    return std::thread::hardware_concurrency() > 1 ? Decoding::parallel : Decoding::serial;
}

AudioMixer::Plan AudioMixer::plan(const std::vector<SourceTrack> &tracks, Decoding decoding)
{
    // The anchor is the earliest nonzero first-buffer time; a zero time means unknown, so that
    // track neither sets the anchor nor gets an offset.
    std::optional<uint64_t> anchor;
    for (const SourceTrack &track : tracks) {
        if (track.outcome && track.outcome->firstBufferHostTime != 0)
            anchor = std::min(anchor.value_or(UINT64_MAX), track.outcome->firstBufferHostTime);
    }

    Plan plan;
    for (const SourceTrack &track : tracks) {
        if (const std::optional<double> measured = track.measuredSampleRate())
            plan.measuredRates[track.kind] = *measured;

        double offset = 0.0;
        // Only tracks that started after the anchor are delayed. For example, a start 0.2 s late
        // gives 0.2 × 16000 = 3200 frames of silence at 16 kHz.
        if (anchor && track.outcome && track.outcome->firstBufferHostTime > *anchor)
            offset = HostTime::seconds(track.outcome->firstBufferHostTime - *anchor);
        // An offset beyond the maximum is recorded as rejected, and the track is mixed unshifted.
        if (offset > maximumOffsetSeconds) {
            plan.rejectedOffsets[track.kind] = offset;
            offset = 0.0;
        }
        const int64_t silence = std::llround(targetFormat().sampleRate * offset);

        std::unique_ptr<Reader> reader = Reader::make(track, silence, decoding);
        // A track without a reader is listed as skipped and gets no alignment offset.
        if (!reader) {
            plan.skipped.push_back(track.kind);
            continue;
        }
        plan.alignmentOffsets[track.kind] = offset;
        if (reader->rejectedRate())
            plan.rejectedRates[track.kind] = *reader->rejectedRate();
        plan.readers.push_back(std::move(reader));
    }
    return plan;
}

QUrl AudioMixer::stagingURL(const QUrl &destination)
{
    const QFileInfo target(destination.isLocalFile() ? destination.toLocalFile() : destination.path());
    const QString extension = target.suffix();
    // For example, "visit.wav" is staged as "visit-" followed by an uppercase UUID and ".wav", so
    // mixes for the same destination never share a staging file.
    QString name = target.completeBaseName() + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!extension.isEmpty())
        name += u'.' + extension;
    // Staged on the destination's file system, which a visit's free-space check looked at; the commit is
    // then a rename.
    return QUrl::fromLocalFile(QDir(StorageLocations::mixingFolder(target.absolutePath())).filePath(name));
}

AudioMixer::StagedMix AudioMixer::mix(
    const std::vector<SourceTrack> &tracks, const QUrl &destination, Decoding decoding)
{
    const Plan plan = AudioMixer::plan(tracks, decoding);
    // Fails before any file is created when no track could be read.
    if (plan.readers.empty())
        throw MixError(MixError::Case::noInputs);
    const QUrl staged = stagingURL(destination);
    const QString path = staged.toLocalFile();

    LoopOutcome outcome;
    int64_t frames = 0;
    try {
        MixOutputFile output(path, int(targetFormat().sampleRate), int(targetFormat().channelCount));
        outcome = runMixLoop(plan, output);
        output.close();
        frames = framesOfFile(path);
    } catch (...) {
        removeQuietly(path);
        throw;
    }

    MixResult result;
    result.url = destination;
    result.frames = frames;
    result.duration = double(frames) / targetFormat().sampleRate;
    for (const auto &reader : plan.readers)
        result.contributed.push_back(reader->kind());
    result.skipped = plan.skipped;
    result.alignmentOffsets = plan.alignmentOffsets;
    result.measuredRates = plan.measuredRates;
    result.rejectedRates = plan.rejectedRates;
    result.rejectedOffsets = plan.rejectedOffsets;
    result.shortReads = outcome.shortReads;
    result.bleed = outcome.bleed;

    qCInfo(lcAudioMixer, "Mixed %ld source(s) into %lld frames at 16 kHz mono; skipped %ld", long(plan.readers.size()),
        static_cast<long long>(frames), long(plan.skipped.size()));
    return { staged, result };
}

MixResult AudioMixer::StagedMix::commit() const
{
    const QString staged = url.toLocalFile();
    const QString destination = result.url.toLocalFile();
    try {
        // The data is flushed before the rename, so the destination name only ever points at
        // complete audio.
        syncPath(staged, false);
        // Same file system by construction, so this is one atomic step that also replaces a file there.
        if (::rename(nativePath(staged).constData(), nativePath(destination).constData()) != 0)
            throw AudioFileError(
                AudioFileError::Operation::move, destination, QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        // A failed flush or rename deletes the staged file, and the destination is left as it was.
        removeQuietly(staged);
        throw;
    }
    try {
        // A failure here is only logged; the mix counts as committed and its result is returned.
        syncPath(QFileInfo(destination).absolutePath(), true);
    } catch (const AudioFileError &error) {
        // The file is in place; only its durability across a crash is in doubt.
        qCWarning(lcAudioMixer) << "Could not flush the recordings folder:" << error.reason();
    }
    return result;
}

} // namespace velmora
