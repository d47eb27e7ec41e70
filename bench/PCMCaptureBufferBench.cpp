// What the capture path costs: PCMCaptureBuffer::append per 20 ms buffer of 48 kHz stereo (the
// real-time thread's share), the writer's drain throughput to a WAV file, and the whole path for two
// sources as a share of one core.
#include "VelmoraCaptureCore/capture/PCMCaptureBuffer.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

using namespace velmora;

namespace {

constexpr uint32_t frames = 960; // 20 ms at 48 kHz
constexpr uint32_t channels = 2;
// Fewer buffers than the five-second ring holds, so that every append is taken.
constexpr int buffersPerRound = 240;

// Both channels get the same 440 Hz sine at half amplitude, interleaved frame by frame: 960 frames
// times 2 channels makes 1920 floats.
std::vector<float> tone()
{
    std::vector<float> samples(size_t(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            samples[f * channels + c] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * f / 48000.0));
    return samples;
}

// Holds the files one benchmark writes. The issue reporter is shared by every buffer it feeds, and
// files numbers each output so no two starts reuse a name.
struct Capture
{
    QTemporaryDir dir;
    std::shared_ptr<IssueReporter> issues = std::make_shared<IssueReporter>();
    int files = 0;

    // Post-increment names the files bench-0.wav, bench-1.wav and so on, one per start().
    QUrl nextFile() { return QUrl::fromLocalFile(dir.filePath(QStringLiteral("bench-%1.wav").arg(files++))); }
    // Deletes each round's WAV files so disk use stays flat across iterations; the directory
    // itself goes with the QTemporaryDir.
    void clear()
    {
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
    }
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Manual time covers only the append loop; start, finish and clearing the files fall outside it.
void BM_AppendInterleaved(benchmark::State &state)
{
    Capture capture;
    PCMCaptureBuffer buffer(capture.issues, SourceKind::microphone);
    const auto samples = tone();
    const auto view = PCMBufferView::interleaved(samples.data(), channels, frames);
    int64_t appended = 0;
    for (auto _ : state) {
        buffer.start({ 48000.0, channels }, capture.nextFile());
        // Host time advances with each 960-frame buffer, so the appends look like contiguous
        // audio.
        uint64_t hostTime = 1'000'000'000;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < buffersPerRound; ++i, hostTime += 20'000'000)
            benchmark::DoNotOptimize(buffer.append(view, hostTime));
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - begin));
        appended += buffersPerRound;
        buffer.finish();
        capture.clear();
    }
    // kIsRate divides by the measured time and kInvert turns the rate into time per buffer: 2400
    // appends in 0.012 s report 5 µs each.
    state.counters["per_buffer"]
        = benchmark::Counter(double(appended), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendInterleaved)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Same loop as the interleaved case, but the view points at two separate per-channel arrays.
void BM_AppendPlanar(benchmark::State &state)
{
    Capture capture;
    PCMCaptureBuffer buffer(capture.issues, SourceKind::microphone);
    const std::vector<float> left(frames, 0.25f), right(frames, -0.25f);
    const float *planes[] = { left.data(), right.data() };
    const auto view = PCMBufferView::planar(planes, channels, frames);
    int64_t appended = 0;
    for (auto _ : state) {
        buffer.start({ 48000.0, channels }, capture.nextFile());
        uint64_t hostTime = 1'000'000'000;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < buffersPerRound; ++i, hostTime += 20'000'000)
            benchmark::DoNotOptimize(buffer.append(view, hostTime));
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - begin));
        appended += buffersPerRound;
        buffer.finish();
        capture.clear();
    }
    state.counters["per_buffer"]
        = benchmark::Counter(double(appended), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendPlanar)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The drain that finish() runs: 4.8 s of audio out of the ring into a 16-bit WAV file, header included.
void BM_DrainToFile(benchmark::State &state)
{
    Capture capture;
    PCMCaptureBuffer buffer(capture.issues, SourceKind::microphone);
    const auto samples = tone();
    const auto view = PCMBufferView::interleaved(samples.data(), channels, frames);
    double audioSeconds = 0;
    for (auto _ : state) {
        buffer.start({ 48000.0, channels }, capture.nextFile());
        uint64_t hostTime = 1'000'000'000;
        // Fills the ring before the clock starts, so only finish() is timed.
        for (int i = 0; i < buffersPerRound; ++i, hostTime += 20'000'000)
            buffer.append(view, hostTime);
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(buffer.finish());
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - begin));
        // 240 buffers of 0.02 s give 4.8 s of audio per round.
        audioSeconds += buffersPerRound * 0.02;
        capture.clear();
    }
    // Counts the drained float samples: 4.8 s × 48000 × 2 × 4 bytes is 1,843,200 bytes a round.
    state.SetBytesProcessed(int64_t(audioSeconds * 48000 * channels * sizeof(float)));
    state.counters["audio_seconds_per_second"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainToFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// Process CPU time covers every thread of the process, so any work the buffers do off this thread
// is counted too.
double processCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Two sources through the whole path (appends, the 200 ms drain timers, the files) at ten times real
// time: process CPU time per second of audio is the share of one core a live capture takes.
void BM_TwoSourcesShareOfOneCore(benchmark::State &state)
{
    Capture capture;
    PCMCaptureBuffer microphone(capture.issues, SourceKind::microphone);
    PCMCaptureBuffer systemAudio(capture.issues, SourceKind::systemAudio);
    const auto samples = tone();
    const auto view = PCMBufferView::interleaved(samples.data(), channels, frames);
    constexpr int audioSecondsPerRun = 20;
    double cpu = 0, audio = 0;
    for (auto _ : state) {
        microphone.start({ 48000.0, channels }, capture.nextFile());
        systemAudio.start({ 48000.0, channels }, capture.nextFile());
        const double cpuBefore = processCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        uint64_t hostTime = 1'000'000'000;
        for (int second = 0; second < audioSecondsPerRun; ++second) {
            // 50 buffers are one second of audio per source, and the 100 ms sleep after each
            // second sets the ten-to-one pace: 20 audio seconds take about 2 s.
            for (int i = 0; i < 50; ++i, hostTime += 20'000'000) {
                microphone.append(view, hostTime);
                systemAudio.append(view, hostTime);
            }
            QThread::msleep(100);
        }
        microphone.finish();
        systemAudio.finish();
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - begin));
        cpu += processCpuSeconds() - cpuBefore;
        // audio grows by the 20 seconds of the run, not by 40 for the two sources, so the share is
        // for a live capture of both.
        audio += audioSecondsPerRun;
        capture.clear();
    }
    // Two runs with 0.4 s of CPU over 40 audio seconds report 1 % and 36 CPU seconds per hour.
    state.counters["core_share_percent"] = 100.0 * cpu / audio;
    state.counters["cpu_seconds_per_hour"] = 3600.0 * cpu / audio;
}
// The iteration count is fixed at two because each run already takes about two seconds of wall
// time.
BENCHMARK(BM_TwoSourcesShareOfOneCore)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    // The application object exists before any buffer is built or benchmark runs.
    QCoreApplication app(argc, argv);
    // One line per capture would bury the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("co.velmora.VelmoraCapture.*.info=false"));
    benchmark::Initialize(&argc, argv);
    // Any flag the library does not recognise ends the program with status 1 before any benchmark
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
