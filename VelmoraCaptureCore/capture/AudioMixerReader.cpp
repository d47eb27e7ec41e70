#include "VelmoraCaptureCore/capture/AudioFileError.h"
#include "VelmoraCaptureCore/capture/AudioMixer.h"

#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

// Input frames decoded per block: about a second of 48 kHz audio, one chunk of mix-rate output.
constexpr size_t blockFrames = 3 * AudioMixer::chunkFrames;
// Blocks decoded ahead of the mix: enough to ride out a slow write, few enough to stay under half a
// megabyte per source.
constexpr size_t prefetchDepth = 6;

// Flat to 7 kHz with aliases more than 110 dB down, below the 16-bit output's own noise floor. The higher
// recipes add precision the file cannot hold; the lower one is 13 dB down at 7 kHz, where fricatives are.
soxr_quality_spec_t resamplerQuality()
{
    return soxr_quality_spec(SOXR_MQ, 0);
}

} // namespace

/// A run of converted mix-rate samples. last: no block follows; inputExhausted: the file had been read to
/// its end when the block was made; error: what making it threw (the block then holds nothing). Blocks
/// circulate between the decoder and the reader rather than being freed, which spares an hour's mix
/// thousands of allocations and page faults.
struct AudioMixer::Reader::Block
{
    /// Holds count samples; kept at its largest size, so that a reused block costs no allocation.
    std::vector<float> storage;
    size_t count = 0;
    bool last = false;
    bool inputExhausted = false;
    std::exception_ptr error;
};

/// Reads a source file block by block, averages its channels and resamples them to the mix rate. The
/// same sequence of calls yields the same samples, on whichever thread it runs.
class AudioMixer::Reader::Decoder
{
public:
    Decoder(QString path, SNDFILE *file, const SF_INFO &info, soxr_t resampler)
        : m_path(std::move(path))
        , m_file(file)
        , m_channels(size_t(info.channels))
        , m_length(info.frames)
        , m_pcm16((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)
        , m_resampler(resampler)
        , m_mono(blockFrames)
    {
        if (m_pcm16)
            m_shorts.resize(blockFrames * m_channels);
        else
            m_floats.resize(blockFrames * m_channels);
    }

    ~Decoder()
    {
        stopReadAhead();
        soxr_delete(m_resampler);
        sf_close(m_file);
    }

    void setRatio(double outputPerInput) { m_ratio = outputPerInput; }

    /// Moves the reading of the file and the averaging of its channels to a thread of its own, a few runs
    /// ahead of the resampler, which then has its thread to itself. The runs are the ones readMono would
    /// make, in the same order, so the samples do not change. Call once, before the first next().
    void startReadAhead()
    {
        m_readAhead = std::thread([this] { readAheadLoop(); });
    }

    /// Fills block with the next run of samples, reusing its storage.
    void next(Block &block)
    {
        block.count = 0;
        block.last = false;
        block.error = nullptr;
        if (!m_inputDone) {
            const size_t frames = readMono();
            if (frames > 0)
                resample(m_mono.data(), frames, block);
            if (frames == 0 || m_position >= m_length)
                m_inputDone = true;
        }
        if (m_inputDone) {
            flush(block);
            block.last = true;
        }
        block.inputExhausted = m_position >= m_length;
    }

private:
    /// One run of averaged samples read ahead; error: what reading it threw.
    struct MonoRun
    {
        std::vector<float> samples;
        size_t frames = 0;
        std::exception_ptr error;
    };
    static constexpr size_t readAheadDepth = 4;

    size_t readMono()
    {
        if (m_readAhead.joinable())
            return takeMono();
        const size_t frames = readMonoInto(m_mono.data(), m_position);
        m_position += sf_count_t(frames);
        return frames;
    }

    /// Reads the next run of the file into mono, averaged; position: the frames read before it.
    size_t readMonoInto(float *mono, sf_count_t position)
    {
        const sf_count_t wanted = sf_count_t(blockFrames);
        sf_count_t frames = 0;
        if (m_pcm16) {
            frames = sf_readf_short(m_file, m_shorts.data(), wanted);
            downmix(m_shorts.data(), size_t(std::max<sf_count_t>(frames, 0)), mono);
        } else {
            frames = sf_readf_float(m_file, m_floats.data(), wanted);
            downmix(m_floats.data(), size_t(std::max<sf_count_t>(frames, 0)), mono);
        }
        if (frames < wanted && position + frames < m_length && sf_error(m_file) != SF_ERR_NO_ERROR)
            throw AudioFileError(AudioFileError::Operation::read, m_path, QString::fromUtf8(sf_strerror(m_file)));
        return size_t(std::max<sf_count_t>(frames, 0));
    }

    void readAheadLoop()
    {
        sf_count_t position = 0;
        for (;;) {
            MonoRun run;
            {
                std::unique_lock lock(m_readLock);
                m_readSpace.wait(lock, [this] { return m_readStopped || m_runs.size() < readAheadDepth; });
                if (m_readStopped)
                    return;
                if (!m_spareRuns.empty()) {
                    run.samples = std::move(m_spareRuns.back());
                    m_spareRuns.pop_back();
                }
            }
            run.samples.resize(blockFrames);
            try {
                run.frames = readMonoInto(run.samples.data(), position);
            } catch (...) {
                run.error = std::current_exception();
            }
            position += sf_count_t(run.frames);
            const bool last = run.error || run.frames == 0 || position >= m_length;
            {
                std::lock_guard lock(m_readLock);
                m_runs.push_back(std::move(run));
            }
            m_readReady.notify_one();
            if (last)
                return;
        }
    }

    size_t takeMono()
    {
        MonoRun run;
        {
            std::unique_lock lock(m_readLock);
            m_readReady.wait(lock, [this] { return !m_runs.empty(); });
            run = std::move(m_runs.front());
            m_runs.pop_front();
        }
        m_readSpace.notify_one();
        if (run.error)
            std::rethrow_exception(run.error);
        // The run's storage becomes the decoder's, and the decoder's goes back for reuse.
        std::swap(run.samples, m_mono);
        {
            std::lock_guard lock(m_readLock);
            m_spareRuns.push_back(std::move(run.samples));
        }
        m_position += sf_count_t(run.frames);
        return run.frames;
    }

    void stopReadAhead()
    {
        if (!m_readAhead.joinable())
            return;
        {
            std::lock_guard lock(m_readLock);
            m_readStopped = true;
        }
        m_readSpace.notify_all();
        m_readAhead.join();
    }

    // Integer sums are exact, and dividing by a power of two is too, so a stereo frame averages exactly.
    void downmix(const short *samples, size_t frames, float *mono)
    {
        if (m_channels == 1) {
            for (size_t i = 0; i < frames; ++i)
                mono[i] = float(samples[i]) * (1.0f / 32768.0f);
        } else if (m_channels == 2) {
            for (size_t i = 0; i < frames; ++i)
                mono[i] = float(int(samples[2 * i]) + int(samples[2 * i + 1])) * (1.0f / 65536.0f);
        } else {
            const float scale = 1.0f / (32768.0f * float(m_channels));
            for (size_t i = 0; i < frames; ++i) {
                int sum = 0;
                for (size_t c = 0; c < m_channels; ++c)
                    sum += samples[i * m_channels + c];
                mono[i] = float(sum) * scale;
            }
        }
    }

    void downmix(const float *samples, size_t frames, float *mono)
    {
        const float scale = 1.0f / float(m_channels);
        for (size_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (size_t c = 0; c < m_channels; ++c)
                sum += samples[i * m_channels + c];
            mono[i] = sum * scale;
        }
    }

    static void reserve(Block &block, size_t room)
    {
        if (block.storage.size() < block.count + room)
            block.storage.resize(block.count + room);
    }

    void resample(const float *input, size_t frames, Block &block)
    {
        reserve(block, size_t(std::ceil(double(frames) * m_ratio)) + 64);
        size_t used = 0;
        while (used < frames) {
            size_t taken = 0;
            size_t given = 0;
            const soxr_error_t error = soxr_process(m_resampler, input + used, frames - used, &taken,
                block.storage.data() + block.count, block.storage.size() - block.count, &given);
            if (error)
                throw AudioFileError(AudioFileError::Operation::convert, m_path, QString::fromUtf8(error));
            used += taken;
            block.count += given;
            if (taken == 0 || block.count == block.storage.size())
                reserve(block, AudioMixer::chunkFrames);
        }
    }

    // Ends the input, so the resampler hands out what its filter still holds.
    void flush(Block &block)
    {
        for (;;) {
            reserve(block, AudioMixer::chunkFrames);
            size_t given = 0;
            const soxr_error_t error = soxr_process(m_resampler, nullptr, 0, nullptr,
                block.storage.data() + block.count, block.storage.size() - block.count, &given);
            if (error)
                throw AudioFileError(AudioFileError::Operation::convert, m_path, QString::fromUtf8(error));
            block.count += given;
            if (given == 0)
                break;
        }
    }

    QString m_path;
    SNDFILE *m_file;
    size_t m_channels;
    sf_count_t m_length;
    sf_count_t m_position = 0;
    bool m_pcm16;
    bool m_inputDone = false;
    soxr_t m_resampler;
    double m_ratio = 1.0;
    std::vector<short> m_shorts;
    std::vector<float> m_floats;
    std::vector<float> m_mono;
    std::thread m_readAhead;
    std::mutex m_readLock;
    std::condition_variable m_readReady;
    std::condition_variable m_readSpace;
    std::deque<MonoRun> m_runs;
    std::vector<std::vector<float>> m_spareRuns;
    bool m_readStopped = false;
};

/// Runs a decoder on a thread of its own, a few blocks ahead of the mix. The decoder works in bursts: it
/// waits once the queue is full and is woken only when the mix has taken half of it, which spares a wake-up
/// (a system call and a context switch each way) for every block.
class AudioMixer::Reader::Prefetcher
{
public:
    explicit Prefetcher(Decoder &decoder)
        : m_thread([this, &decoder] { run(decoder); })
    {
    }

    ~Prefetcher()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_space.notify_all();
        m_thread.join();
    }

    /// Hands current's storage back for reuse and replaces current with the next decoded block.
    void exchange(Block &current)
    {
        std::unique_lock lock(m_mutex);
        m_spare.push_back(std::move(current.storage));
        while (m_blocks.empty()) {
            m_consumerWaiting = true;
            m_ready.wait(lock);
        }
        m_consumerWaiting = false;
        current = std::move(m_blocks.front());
        m_blocks.pop_front();
        const bool wake = m_producerWaiting && m_blocks.size() <= prefetchDepth / 2;
        lock.unlock();
        if (wake)
            m_space.notify_one();
    }

private:
    void run(Decoder &decoder)
    {
        for (;;) {
            Block block;
            {
                std::lock_guard lock(m_mutex);
                if (!m_spare.empty()) {
                    block.storage = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            try {
                decoder.next(block);
            } catch (...) {
                block.count = 0;
                block.error = std::current_exception();
                block.last = true;
            }
            const bool last = block.last;
            std::unique_lock lock(m_mutex);
            while (!m_stopped && m_blocks.size() >= prefetchDepth) {
                m_producerWaiting = true;
                m_space.wait(lock);
            }
            m_producerWaiting = false;
            if (m_stopped)
                return;
            m_blocks.push_back(std::move(block));
            const bool wake = m_consumerWaiting;
            lock.unlock();
            if (wake)
                m_ready.notify_one();
            if (last)
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<Block> m_blocks;
    std::vector<std::vector<float>> m_spare;
    bool m_consumerWaiting = false;
    bool m_producerWaiting = false;
    bool m_stopped = false;
    std::thread m_thread;
};

std::unique_ptr<AudioMixer::Reader> AudioMixer::Reader::make(
    const SourceTrack &track, int64_t leadingSilence, Decoding decoding)
{
    const QString path = track.url.isLocalFile() ? track.url.toLocalFile() : QString();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    SF_INFO info {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        qCDebug(lcAudioMixer) << "Skipping a source that cannot be opened:" << sf_strerror(nullptr);
        return nullptr;
    }
    if (info.frames <= 0) {
        sf_close(file);
        return nullptr;
    }

    std::unique_ptr<Reader> reader(new Reader);
    reader->m_kind = track.kind;
    const double nominal = info.samplerate;
    double rate = nominal;
    if (const std::optional<double> measured = track.measuredSampleRate(); measured && nominal > 0) {
        if (std::abs(*measured / nominal - 1.0) <= maximumRateDeviation)
            rate = *measured;
        else
            reader->m_rejectedRate = MixResult::RejectedRate { *measured, nominal };
    }
    reader->m_correctedRate = rate;
    if (!(rate > 0.0) || !std::isfinite(rate) || info.channels <= 0) {
        sf_close(file);
        throw MixError(MixError::Case::converterUnavailable);
    }

    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = resamplerQuality();
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t resampler = soxr_create(rate, targetFormat().sampleRate, 1, &error, &io, &quality, &runtime);
    if (!resampler || error) {
        soxr_delete(resampler);
        sf_close(file);
        throw MixError(MixError::Case::converterUnavailable);
    }

    reader->m_decoder = std::make_unique<Decoder>(path, file, info, resampler);
    reader->m_decoder->setRatio(targetFormat().sampleRate / rate);
    reader->m_leadingSilence = std::max<int64_t>(leadingSilence, 0);
    reader->silenceRemaining = reader->m_leadingSilence;
    reader->m_block = std::make_unique<Block>();
    reader->m_fileFrames = info.frames;
    if (decoding == Decoding::parallel) {
        reader->m_decoder->startReadAhead();
        reader->m_prefetcher = std::make_unique<Prefetcher>(*reader->m_decoder);
    }
    return reader;
}

AudioMixer::Reader::~Reader()
{
    // The prefetch thread uses the decoder: stop it first.
    m_prefetcher.reset();
    m_decoder.reset();
}

int64_t AudioMixer::Reader::expectedFrames() const
{
    return m_leadingSilence + int64_t(std::ceil(double(m_fileFrames) * targetFormat().sampleRate / m_correctedRate));
}

void AudioMixer::Reader::advance()
{
    if (m_prefetcher)
        m_prefetcher->exchange(*m_block);
    else
        m_decoder->next(*m_block);
    m_offset = 0;
    if (m_block->error)
        std::rethrow_exception(m_block->error);
}

size_t AudioMixer::Reader::read(float *out, size_t capacity)
{
    size_t written = 0;
    while (written < capacity) {
        if (m_offset < m_block->count) {
            const size_t n = std::min(capacity - written, m_block->count - m_offset);
            std::copy_n(m_block->storage.data() + m_offset, n, out + written);
            m_offset += n;
            written += n;
            continue;
        }
        if (m_block->last)
            break;
        advance();
    }
    if (written == 0 || (m_block->last && m_offset == m_block->count))
        isFinished = true;
    return written;
}

bool AudioMixer::Reader::isInputExhausted() const
{
    return m_block->inputExhausted;
}

} // namespace velmora
