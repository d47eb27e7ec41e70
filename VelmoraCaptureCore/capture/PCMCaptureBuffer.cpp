/*
 * Carries one source's float audio from a real-time callback into a WAV file. On the callback
 * thread, take and append pass each buffer through a Gate held under m_gateLock, which decides by
 * host time whether it belongs to the file around pauses, and then write it into a ring. On the
 * drain queue, a precise timer calls drain every interval; drain moves the ring into the file half
 * a second at a time and refreshes the header. The drain-side counters are touched only on that
 * queue, so start and finish reach them through sync. start must come before any buffer, and
 * finish closes the gate, drains what is left, reports losses and returns the capture's counts and
 * timing.
 */
#include "VelmoraCaptureCore/capture/PCMCaptureBuffer.h"

#include "VelmoraCaptureCore/capture/AudioLevelMeter.h"
#include "VelmoraCaptureCore/capture/CaptureBufferError.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "Platform/HostTime.h"
#include "Platform/Log.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velmora {

namespace {

// The default write step: appends interleaved frames to the file.
void appendToFile(WAVFileWriter &file, const float *interleaved, int64_t frames)
{
    file.write(interleaved, frames);
}

bool multiplyFits(int64_t a, int64_t b, int64_t *product)
{
    // True, with the product stored, only when the multiplication does not overflow.
    return !__builtin_mul_overflow(a, b, product);
}

} // namespace

PCMCaptureBuffer::PCMCaptureBuffer(std::shared_ptr<IssueReporter> issues, SourceKind kind, WriteStep writeToFile)
    : m_issues(std::move(issues))
    , m_kind(kind)
    , m_writeToFile(writeToFile ? std::move(writeToFile) : WriteStep(&appendToFile))
    , m_drainQueue(QStringLiteral("co.velmora.VelmoraCapture.captureWriter"))
{
}

PCMCaptureBuffer::~PCMCaptureBuffer()
{
    // The timer belongs to the drain queue's thread, so it is deleted there, and synchronously, so
    // no tick can reach this object afterwards.
    m_drainQueue.sync([this] {
        delete m_drainTimer;
        m_drainTimer = nullptr;
    });
}

WAVFileWriter::Settings PCMCaptureBuffer::wavSettings(uint32_t channelCount, double sampleRate)
{
    return { sampleRate, channelCount };
}

void PCMCaptureBuffer::start(
    const PulseRecordStream::Format &format, const QUrl &url, const std::optional<QString> &account)
{
    const double rate = format.sampleRate;
    // A WAV header holds a whole rate of at least 1 Hz, and the buffer sizes below must stay countable.
    if (!std::isfinite(rate) || rate < 1.0 || rate > double(INT32_MAX) || format.channels == 0)
        throw CaptureBufferError(CaptureBufferError::Case::unsupportedFormat);
    const int64_t wholeRate = int64_t(rate);
    const int64_t channels = int64_t(format.channels);
    int64_t oneSecond = 0;
    int64_t ringCapacity = 0;
    // oneSecond is the samples in one second, for example 48000 × 2 = 96000; the ring holds
    // ringSeconds of them. Both products must fit in 64 bits.
    if (!multiplyFits(wholeRate, channels, &oneSecond) || !multiplyFits(oneSecond, ringSeconds, &ringCapacity))
        throw CaptureBufferError(CaptureBufferError::Case::unsupportedFormat);

    m_channels = channels;
    m_sampleRate = rate;
    m_account = account;
    // The format fields are stored before this check, so a refused URL still leaves them set.
    if (!url.isLocalFile())
        throw WAVFileWriter::Error(
            "Couldn't create the audio file " + url.fileName().toStdString() + ": it is not a local file");
    m_file = WAVFileWriter::create(url.toLocalFile(), wavSettings(format.channels, rate));

    m_ring = std::make_unique<AudioRingBuffer>(ringCapacity);
    m_interleaveCapacity = oneSecond;
    // The interleave scratch holds one second, so append counts any longer planar multichannel
    // buffer as overflow.
    m_interleaveScratch.reset(new float[size_t(m_interleaveCapacity)]);
    // Half a second per write to the file, at least one frame.
    m_drainCapacity = std::max(channels, (wholeRate / 2) * channels);
    m_drainScratch.reset(new float[size_t(m_drainCapacity)]);

    // Callback-side state is reset before the gate opens below.
    m_callbackCount = 0;
    m_firstBufferHostTime = 0;
    m_lastBufferHostTime = 0;
    m_lastBufferFrames = 0;
    m_scratchOverflowSamples = 0;

    m_drainQueue.sync([this] {
        m_writeFailedSamples = 0;
        m_framesWrittenByDrain = 0;
        m_overrunReported = false;
        m_writeFailureReported = false;
    });
    // Starts take's patience window from now rather than from the previous capture's last drain.
    m_drainedAt = HostTime::now();
    {
        std::lock_guard guard(m_gateLock);
        // A fresh gate drops every pause, boundary and floor from an earlier capture.
        m_gate = Gate {};
        m_gate.accepting = true;
    }
    m_drainQueue.sync([this] {
        delete m_drainTimer;
        // Any earlier timer is replaced. Its parent is the queue's context, so timeouts run drain
        // on the queue's thread.
        m_drainTimer = new QTimer(m_drainQueue.context());
        m_drainTimer->setTimerType(Qt::PreciseTimer);
        m_drainTimer->setInterval(drainIntervalMilliseconds);
        QObject::connect(m_drainTimer, &QTimer::timeout, m_drainTimer, [this] { drain(DrainMode::tick); });
        m_drainTimer->start();
    });
}

bool PCMCaptureBuffer::Gate::admit(uint64_t hostTime, bool hadFirst)
{
    // For example, paused with boundary 100: a buffer stamped 90 is admitted and one stamped 110
    // is not. After a resume at 150, a buffer at 140 falls under the floor. The first buffer at
    // 160 adds 160 − 100 = 60 ticks to pausedTicks and clears the boundary.
    if (!accepting)
        return false;
    // Audio captured before the pause instant still belongs to the file, however late it arrives.
    if (paused)
        return hostTime < boundary;
    if (hostTime < acceptFloor)
        return false;
    if (boundary != 0) {
        // A pause before the first buffer takes nothing out of the span the file covers.
        if (hostTime > boundary && hadFirst)
            pausedTicks += hostTime - boundary;
        boundary = 0;
    }
    return true;
}

bool PCMCaptureBuffer::admit(uint64_t hostTime, int64_t frames)
{
    // Read before the lock; these fields are written only here, on the callback thread.
    const bool hadFirst = m_firstBufferHostTime != 0;
    {
        std::lock_guard guard(m_gateLock);
        if (!m_gate.admit(hostTime, hadFirst))
            return false;
    }
    ++m_callbackCount;
    // Zero means no buffer has been admitted yet.
    if (m_firstBufferHostTime == 0)
        m_firstBufferHostTime = hostTime;
    m_lastBufferHostTime = hostTime;
    m_lastBufferFrames = frames;
    return true;
}

bool PCMCaptureBuffer::appendSilence(uint32_t frames, uint64_t hostTime)
{
    if (!admit(hostTime, frames) || !m_ring)
        return false;
    // Silence fills frames × channels samples, so the file's timeline stays continuous; zero
    // frames succeed without touching the ring.
    return frames == 0 || m_ring->writeSilence(int64_t(frames) * m_channels);
}

bool PCMCaptureBuffer::take(const float *interleaved, uint32_t frames, uint64_t hostTime, AudioLevelMeter &meter)
{
    // A buffer without samples still takes its place in the file as silence, and the meter is
    // cleared.
    if (!interleaved) {
        appendSilence(frames, hostTime);
        meter.reset();
        return true;
    }
    // When the ring lacks room and the drain ran within writerPatienceMilliseconds, this answers
    // false without admitting anything. The patience is compared as nanoseconds of host time. Past
    // that window the buffer is offered anyway.
    if (m_ring && m_ring->capacity() - m_ring->filled() < int64_t(frames) * m_channels) {
        const uint64_t waited = HostTime::now() - m_drainedAt.load(std::memory_order_relaxed);
        if (waited < uint64_t(writerPatienceMilliseconds) * 1'000'000)
            return false;
    }
    const PCMBufferView buffer = PCMBufferView::interleaved(interleaved, uint32_t(m_channels), frames);
    // The meter sees only buffers that were admitted and written.
    if (append(buffer, hostTime))
        meter.ingest(buffer);
    else
        meter.reset();
    return true;
}

bool PCMCaptureBuffer::append(const PCMBufferView &buffer, uint64_t hostTime)
{
    if (!admit(hostTime, buffer.frameLength))
        return false;
    // No ring before start or after finish.
    if (!m_ring || !buffer.hasFloatData())
        return false;
    const int64_t frames = buffer.frameLength;
    if (frames == 0)
        return true;
    const int64_t channels = buffer.channelCount;
    // Frames of another width would shift every later frame's channels in the file.
    if (channels != m_channels)
        return false;
    const int64_t n = frames * channels;
    const float *samples = nullptr;
    // A mono planar buffer is already laid out as interleaved, so only multichannel planar buffers
    // are copied.
    if (!buffer.isInterleaved() && channels != 1) {
        if (!m_interleaveScratch || m_interleaveCapacity < n) {
            // For example, at 48000 Hz stereo the scratch holds 96000 samples, so a 60000-frame
            // planar buffer of 120000 samples is counted here and reported at finish.
            m_scratchOverflowSamples += n;
            return false;
        }
        float *out = m_interleaveScratch.get();
        for (int64_t c = 0; c < channels; ++c) {
            const float *plane = buffer.planes[c];
            for (int64_t f = 0; f < frames; ++f)
                out[f * channels + c] = plane[f];
        }
        samples = out;
    } else {
        samples = buffer.isInterleaved() ? buffer.interleavedSamples : buffer.planes[0];
    }
    return m_ring->write(samples, n);
}

void PCMCaptureBuffer::pause(uint64_t hostTime)
{
    std::lock_guard guard(m_gateLock);
    // A repeated pause is ignored, so count counts distinct pauses.
    if (m_gate.paused)
        return;
    m_gate.paused = true;
    m_gate.count += 1;
    // A pause that follows a resume before any buffer was admitted extends the earlier span.
    if (m_gate.boundary == 0)
        m_gate.boundary = hostTime;
}

void PCMCaptureBuffer::resume(uint64_t hostTime)
{
    std::lock_guard guard(m_gateLock);
    if (!m_gate.paused)
        return;
    m_gate.paused = false;
    // Buffers stamped before the resume instant are refused by the floor; the boundary stays set
    // until the first admitted buffer closes the span.
    m_gate.acceptFloor = hostTime;
}

void PCMCaptureBuffer::drain(DrainMode mode)
{
    if (!m_ring || !m_file || !m_drainScratch)
        return;
    // Tells take the drain is alive.
    m_drainedAt.store(HostTime::now(), std::memory_order_relaxed);
    // Reported once per capture while it runs; finish reports the total.
    if (!m_overrunReported && m_ring->dropped() > 0) {
        m_overrunReported = true;
        report(CaptureIssue::Code::ringOverrun, someAudio() + QStringLiteral(" is being lost while writing to disk."),
            { { QStringLiteral("source"), toString(m_kind) },
                { QStringLiteral("phase"), QStringLiteral("recording") } });
    }
    bool wrote = false;
    // Reads up to m_drainCapacity samples, which start sizes to whole frames.
    int64_t n = m_ring->read(m_drainScratch.get(), m_drainCapacity);
    while (n > 0) {
        const int64_t frames = n / m_channels;
        const int64_t before = m_file->framesWritten();
        try {
            m_writeToFile(*m_file, m_drainScratch.get(), frames);
            m_framesWrittenByDrain += frames;
            wrote = true;
        } catch (const std::exception &error) {
            // Frames the file took before the failure are in it; only the rest is lost.
            const int64_t kept = std::clamp<int64_t>(m_file->framesWritten() - before, 0, frames);
            m_framesWrittenByDrain += kept;
            m_writeFailedSamples += n - kept * m_channels;
            wrote = wrote || kept > 0;
            // A full disk fails every pass; once per capture is enough, and finish tells the total.
            if (!m_writeFailureReported) {
                m_writeFailureReported = true;
                report(CaptureIssue::Code::bufferWriteFailed,
                    someAudio() + QStringLiteral(" could not be written to disk."),
                    { { QStringLiteral("source"), toString(m_kind) },
                        { QStringLiteral("error"), QString::fromUtf8(error.what()) } });
            }
            // During the capture the rest waits for the next tick; at the end there is none, so
            // everything left is tried now and counted if it fails too.
            if (mode == DrainMode::tick)
                break;
        }
        n = m_ring->read(m_drainScratch.get(), m_drainCapacity);
    }
    // The header is refreshed only when some frames reached the file.
    if (wrote)
        m_file->updateHeader();
}

SourceOutcome PCMCaptureBuffer::finish()
{
    {
        std::lock_guard guard(m_gateLock);
        // Closing the gate first keeps new buffers out of the ring during the final drain.
        m_gate.accepting = false;
    }
    int64_t writeFailedSamples = 0;
    int64_t framesWritten = 0;
    // The timer is deleted before the final drain on the same queue, so no tick runs alongside it.
    m_drainQueue.sync([&] {
        delete m_drainTimer;
        m_drainTimer = nullptr;
        drain(DrainMode::final);
        writeFailedSamples = m_writeFailedSamples;
        framesWritten = m_framesWrittenByDrain;
    });

    // Ring and scratch losses are reported as overruns, write failures separately; the outcome's
    // dropped count is their sum.
    const int64_t lost = (m_ring ? m_ring->dropped() : 0) + m_scratchOverflowSamples;
    const int64_t dropped = lost + writeFailedSamples;
    reportDrops(
        CaptureIssue::Code::ringOverrun, lost, someAudio() + QStringLiteral(" was lost while writing to disk."));
    reportDrops(CaptureIssue::Code::bufferWriteFailed, writeFailedSamples,
        someAudio() + QStringLiteral(" could not be written to disk."));

    // Both are released after the reports, so later take and append calls find no ring and are
    // refused.
    m_file.reset();
    m_ring.reset();
    m_scratchOverflowSamples = 0;
    m_drainQueue.sync([this] {
        m_writeFailedSamples = 0;
        m_framesWrittenByDrain = 0;
        m_overrunReported = false;
        m_writeFailureReported = false;
    });

    qCInfo(lcPCMCaptureBuffer, "%s capture finished: %lld callbacks, %lld frames, %lld samples dropped",
        qUtf8Printable(toString(m_kind)), static_cast<long long>(m_callbackCount),
        static_cast<long long>(framesWritten), static_cast<long long>(dropped));

    uint64_t pausedTicks = 0;
    int64_t pauseCount = 0;
    {
        std::lock_guard guard(m_gateLock);
        pausedTicks = m_gate.pausedTicks;
        pauseCount = m_gate.count;
    }
    SourceOutcome outcome;
    outcome.framesWritten = framesWritten;
    outcome.firstBufferHostTime = m_firstBufferHostTime;
    outcome.lastBufferHostTime = m_lastBufferHostTime;
    outcome.lastBufferFrames = m_lastBufferFrames;
    outcome.droppedSamples = dropped;
    outcome.callbackCount = m_callbackCount;
    // The gate's paused ticks become seconds.
    outcome.paused = HostTime::seconds(pausedTicks);
    outcome.pauseSpans = pauseCount;
    return outcome;
}

void PCMCaptureBuffer::reportDrops(CaptureIssue::Code code, int64_t samples, const QString &message) const
{
    if (samples <= 0)
        return;
    // Falls back to 48000 Hz when there is no file. For example, 96000 samples of stereo at 48000
    // Hz give 1.00 s.
    const double rate = m_file ? m_sampleRate : 48000.0;
    const double seconds = double(samples) / (double(m_channels) * rate);
    report(code, message,
        { { QStringLiteral("source"), toString(m_kind) },
            { QStringLiteral("droppedSamples"), QString::number(samples) },
            { QStringLiteral("approxSeconds"), QString::asprintf("%.2f", seconds) } });
}

void PCMCaptureBuffer::report(CaptureIssue::Code code, const QString &message, CaptureIssue::Metadata metadata) const
{
    // Buffer issues are reported as degraded and tagged with the capture's account.
    if (m_issues)
        m_issues->report(CaptureIssue(CaptureIssue::Severity::degraded, code, message, std::move(metadata), m_account));
}

QString PCMCaptureBuffer::someAudio() const
{
    return m_kind == SourceKind::microphone ? QStringLiteral("Some of your own audio")
                                            : QStringLiteral("Some patient audio");
}

} // namespace velmora
