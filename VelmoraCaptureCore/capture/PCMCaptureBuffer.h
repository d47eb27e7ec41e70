#pragma once

#include "VelmoraCaptureCore/capture/AudioRingBuffer.h"
#include "VelmoraCaptureCore/capture/PCMBufferView.h"
#include "VelmoraCaptureCore/capture/UnfairLock.h"
#include "VelmoraCaptureCore/capture/WAVFileWriter.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/model/SourceKind.h"
#include "VelmoraCaptureCore/model/SourceOutcome.h"

#include "Platform/PulseRecordStream.h"
#include "Platform/SerialQueue.h"

#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace velmora {

class AudioLevelMeter;
class IssueReporter;

/// Turns one source's real-time audio into its 16-bit WAV file. The source's callback hands in every
/// buffer with its capture time (append); a gate admits it unless it falls before the start, inside a
/// pause or after the end; admitted audio goes, all or nothing, into a five-second ring that the
/// buffer's own writer queue drains to the file every 200 ms. finish() drains the rest, closes the
/// file, reports lost or unwritable audio and returns what the capture delivered.
///
/// Threads: start, pause, resume and finish on the controlling thread; append on the real-time thread,
/// only between a start and the stop of the source's stream; the drain on the writer queue.
class PCMCaptureBuffer
{
public:
    /// Writes frames of interleaved samples to the file; throws (any std::exception) when it fails.
    using WriteStep = std::function<void(WAVFileWriter &file, const float *interleaved, int64_t frames)>;

    static constexpr int ringSeconds = 5;
    static constexpr int drainIntervalMilliseconds = 200;
    static constexpr int writerPatienceMilliseconds = 1000;

    /// writeToFile defaults to appending to the file.
    PCMCaptureBuffer(std::shared_ptr<IssueReporter> issues, SourceKind kind, WriteStep writeToFile = {});
    ~PCMCaptureBuffer();
    PCMCaptureBuffer(const PCMCaptureBuffer &) = delete;
    PCMCaptureBuffer &operator=(const PCMCaptureBuffer &) = delete;

    SourceKind kind() const { return m_kind; }

    /// Creates the WAV file at url for the device's format, allocates the ring and the scratch space,
    /// opens the gate and starts the periodic drain; account: the visit's, which the issues about audio
    /// lost on the way to the file name. Throws CaptureBufferError (unsupportedFormat) for a format that
    /// cannot be recorded, WAVFileWriter::Error when the file cannot be created.
    void start(
        const PulseRecordStream::Format &format, const QUrl &url, const std::optional<QString> &account = std::nullopt);

    /// Real-time thread. Takes the buffer when the gate admits it and the ring has room for all of it;
    /// copies the samples before it returns. Allocates nothing, never waits on disk.
    bool append(const PCMBufferView &buffer, uint64_t hostTime);
    /// Real-time thread. As append, for frames of silence captured from hostTime on: kept as a count, so
    /// that a long gap never crowds audio out of the ring.
    bool appendSilence(uint32_t frames, uint64_t hostTime);
    /// Real-time thread. Takes a block that a record stream hands on (null: silence), feeding meter with
    /// what the gate admits. False, taking nothing, while the ring has no room for it and the writer still
    /// drains it: a backlog waits for room instead of being lost. A writer that has not drained for
    /// writerPatienceMilliseconds (a disk that stands still) is not waited for.
    bool take(const float *interleaved, uint32_t frames, uint64_t hostTime, AudioLevelMeter &meter);

    /// Closes the gate from hostTime on (audio captured earlier is still taken); counts one pause.
    void pause(uint64_t hostTime);
    /// Reopens the gate for audio captured at or after hostTime.
    void resume(uint64_t hostTime);

    /// Ends the capture and returns what it delivered; safe without a start (an empty outcome) and
    /// when called twice.
    SourceOutcome finish();

    /// How the file of a capture at this rate and channel count is written; also what the mixer uses.
    static WAVFileWriter::Settings wavSettings(uint32_t channelCount, double sampleRate);

private:
    struct Gate
    {
        bool accepting = false;
        bool paused = false;
        /// Pause instant whose span is not yet accounted; 0 for none.
        uint64_t boundary = 0;
        /// Buffers captured before this are refused.
        uint64_t acceptFloor = 0;
        uint64_t pausedTicks = 0;
        int64_t count = 0;

        bool admit(uint64_t hostTime, bool hadFirst);
    };

    enum class DrainMode { tick, final };

    /// Real-time thread: whether the gate admits a buffer captured at hostTime, counted as a callback.
    bool admit(uint64_t hostTime, int64_t frames);

    void drain(DrainMode mode);
    void reportDrops(CaptureIssue::Code code, int64_t samples, const QString &message) const;
    void report(CaptureIssue::Code code, const QString &message, CaptureIssue::Metadata metadata) const;
    /// "Some of your own audio", "Some patient audio".
    QString someAudio() const;

    const std::shared_ptr<IssueReporter> m_issues;
    const SourceKind m_kind;
    const WriteStep m_writeToFile;
    /// Set at the start, before the drain runs.
    std::optional<QString> m_account;

    std::unique_ptr<AudioRingBuffer> m_ring;
    std::unique_ptr<WAVFileWriter> m_file;
    double m_sampleRate = 0.0;
    int64_t m_channels = 1;
    std::unique_ptr<float[]> m_interleaveScratch;
    int64_t m_interleaveCapacity = 0;
    std::unique_ptr<float[]> m_drainScratch;
    int64_t m_drainCapacity = 0;

    // Writer queue only.
    QTimer *m_drainTimer = nullptr;
    /// Host time of the writer's latest drain; read on the real-time thread.
    std::atomic<uint64_t> m_drainedAt { 0 };
    int64_t m_writeFailedSamples = 0;
    int64_t m_framesWrittenByDrain = 0;
    bool m_overrunReported = false;
    bool m_writeFailureReported = false;

    // Real-time thread only while a stream runs.
    int64_t m_callbackCount = 0;
    uint64_t m_firstBufferHostTime = 0;
    uint64_t m_lastBufferHostTime = 0;
    int64_t m_lastBufferFrames = 0;
    int64_t m_scratchOverflowSamples = 0;

    UnfairLock m_gateLock;
    Gate m_gate;

    // Last, so that it stops (finishing its queued work) before anything above is destroyed.
    SerialQueue m_drainQueue;
};

} // namespace velmora
