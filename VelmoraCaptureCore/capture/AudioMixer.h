#pragma once

#include "VelmoraCaptureCore/model/MixResult.h"
#include "VelmoraCaptureCore/model/SourceKind.h"
#include "VelmoraCaptureCore/model/SourceTrack.h"

#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// Turns the per-source WAV files of one finished recording into one 16 kHz mono 16-bit WAV file: aligns
/// the sources by the host time of their first buffers, corrects each for the rate it really delivered,
/// sums them with equal gain and writes the sum to a staged file in the mixing folder. Audio is streamed
/// in chunks whatever the length of the recording. Raises no issues: it returns or throws, and its
/// caller (MixRunner) decides what the user sees.
class AudioMixer
{
public:
    AudioMixer() = delete;

    /// The mix format: 32-bit float, one channel, at this rate.
    struct Format
    {
        double sampleRate = 0.0;
        uint32_t channelCount = 0;
    };
    static const Format &targetFormat();
    /// Frames mixed and written per pass.
    static constexpr uint32_t chunkFrames = 16384;
    /// Offsets beyond this are taken for a broken clock and not applied.
    static constexpr double maximumOffsetSeconds = 30.0;
    /// A measured rate further than this from the file's rate is taken for a broken measurement.
    static constexpr double maximumRateDeviation = 0.02;

    class MixError : public std::exception
    {
    public:
        enum class Case { noInputs, converterUnavailable };

        explicit MixError(Case errorCase);
        Case errorCase() const { return m_case; }
        QString message() const;
        /// Whether error is the mixer finding no input at all.
        static bool isNoInputs(const std::exception_ptr &error);
        const char *what() const noexcept override { return m_what.c_str(); }

        friend bool operator==(const MixError &a, const MixError &b) { return a.m_case == b.m_case; }

    private:
        Case m_case;
        std::string m_what;
    };

    /// Where a source's file is decoded and resampled: on the mixing thread, or ahead of it on a thread
    /// of the source's own. Both give the same samples, bit for bit.
    enum class Decoding { serial, parallel };
    /// Parallel when the computer has more than one processor.
    static Decoding defaultDecoding();

    /// One contributing source: its open file and its resampler, which converts the file's audio,
    /// averaged to one channel, from the rate chosen for it to the mix rate.
    class Reader
    {
    public:
        /// Absent when the source cannot contribute (no file, unreadable, no frames). Throws
        /// MixError::converterUnavailable when it could but its audio cannot be converted.
        static std::unique_ptr<Reader> make(
            const SourceTrack &track, int64_t leadingSilence, Decoding decoding = Decoding::serial);
        ~Reader();
        Reader(const Reader &) = delete;
        Reader &operator=(const Reader &) = delete;

        SourceKind kind() const { return m_kind; }
        /// The rate the file's samples are taken to have: the measured rate or the file's own.
        double correctedRate() const { return m_correctedRate; }
        const std::optional<MixResult::RejectedRate> &rejectedRate() const { return m_rejectedRate; }
        /// Mix-rate frames this source is expected to give, leading silence included.
        int64_t expectedFrames() const;

        /// Converts up to capacity frames into out and answers how many it wrote; finished once a read
        /// reaches the end of the source. Throws the file's read error or the resampler's error.
        size_t read(float *out, size_t capacity);
        /// Whether the file has been read to its end for the audio handed out so far.
        bool isInputExhausted() const;

        /// Mix-rate frames of silence still to come before the file's audio; never negative.
        int64_t silenceRemaining = 0;
        bool isFinished = false;

    private:
        struct Block;
        class Decoder;
        class Prefetcher;

        Reader() = default;
        void advance();

        SourceKind m_kind = SourceKind::microphone;
        double m_correctedRate = 0.0;
        std::optional<MixResult::RejectedRate> m_rejectedRate;
        int64_t m_leadingSilence = 0;
        int64_t m_fileFrames = 0;
        std::unique_ptr<Decoder> m_decoder;
        std::unique_ptr<Prefetcher> m_prefetcher;
        std::unique_ptr<Block> m_block;
        size_t m_offset = 0;
    };

    /// What is decided before any audio is read.
    struct Plan
    {
        /// One per contributing source, in track order.
        std::vector<std::unique_ptr<Reader>> readers;
        /// Tracks that cannot contribute, in track order.
        std::vector<SourceKind> skipped;
        std::map<SourceKind, double> alignmentOffsets;
        /// Every track's measured rate, contributing or not.
        std::map<SourceKind, double> measuredRates;
        std::map<SourceKind, MixResult::RejectedRate> rejectedRates;
        std::map<SourceKind, double> rejectedOffsets;
    };

    /// A mix waiting in the mixing folder.
    struct StagedMix
    {
        /// The staged file.
        QUrl url;
        /// Its url is the destination the mix was asked for.
        MixResult result;

        /// Moves the staged file to result.url, replacing a file there, once its contents are on disk.
        /// On failure removes the staged file and throws AudioFileError; the
        /// destination keeps what it had.
        MixResult commit() const;
    };

    /// Mixes tracks into a staged file meant for destination. Throws MixError, StorageLocations::FolderError
    /// and AudioFileError; a failure leaves no staged file behind.
    static StagedMix mix(
        const std::vector<SourceTrack> &tracks, const QUrl &destination, Decoding decoding = defaultDecoding());
    static Plan plan(const std::vector<SourceTrack> &tracks, Decoding decoding = Decoding::serial);
    /// A path of its own in the mixing folder for destination's folder (created when missing), named after
    /// destination.
    static QUrl stagingURL(const QUrl &destination);
};

} // namespace velmora
