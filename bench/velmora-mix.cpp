// Mixes two source files through MixRunner and commits the result, the road a visit's audio takes when
// the recorder stops; and writes the long test sources that bench/mix-vs-peers times it on.

#include "VelmoraCaptureCore/capture/MixRunner.h"

#include "Platform/Async.h"
#include "Platform/HostTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <QCoroFuture>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Prints the usage of both subcommands and returns 2, the exit code for bad arguments, which
// callers return straight from main.
int usage()
{
    std::fprintf(stderr,
        "usage: velmora-mix mix [--delay SECONDS] [--system-rate HZ] [--microphone-rate HZ] [--serial]\n"
        "                       SYSTEM.wav MICROPHONE.wav DESTINATION.wav\n"
        "       velmora-mix source FILE.wav SECONDS SEED\n"
        "mix: the microphone's first buffer came --delay seconds after the system audio's; a rate option\n"
        "     gives that source a measured rate. Needs XDG_DATA_HOME on the destination's file system.\n"
        "source: 48 kHz stereo 16-bit speech-like test audio (noise bursts over a quiet floor).\n");
    return 2;
}

// Opens the file only to read its header (rate, channels, frame count) and closes it at once;
// nullopt when libsndfile cannot open it, which track() turns into zero counts.
std::optional<SF_INFO> infoOf(const char *path)
{
    SF_INFO info {};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (!file)
        return std::nullopt;
    sf_close(file);
    return info;
}

// A stopped source as the recorder describes it: its first buffer at start seconds on the host clock and,
// with a measured rate, an active span of frames / rate seconds.
SourceTrack track(SourceKind kind, const char *path, double start, std::optional<double> rate)
{
    SourceTrack track;
    track.kind = kind;
    track.url = QUrl::fromLocalFile(QFile::decodeName(path));
    const std::optional<SF_INFO> info = infoOf(path);
    track.start.nominalSampleRate = info ? info->samplerate : 0;
    track.start.channelCount = info ? uint32_t(info->channels) : 0;
    SourceOutcome outcome;
    outcome.framesWritten = info ? info->frames : 0;
    // Both sources count from the same base on the host clock, so the only offset between them is
    // start, which is the --delay value for the microphone and 0 for system audio.
    outcome.firstBufferHostTime = HostTime::ticks(1000.0 + start);
    // Without a measured rate the span uses the file's own rate, or 48000 when the header gave
    // none: 480000 frames last 10 s at 48000 Hz, while --microphone-rate 47990 stretches them to
    // about 10.002 s.
    const double nominal = info && info->samplerate > 0 ? info->samplerate : 48000.0;
    outcome.lastBufferHostTime
        = outcome.firstBufferHostTime + HostTime::ticks(double(outcome.framesWritten) / rate.value_or(nominal));
    track.outcome = outcome;
    return track;
}

int mix(int argc, char **argv)
{
    double delay = 0.0;
    std::optional<double> systemRate;
    std::optional<double> microphoneRate;
    bool serial = false;
    std::vector<const char *> paths;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option whose value is missing fails the i + 1 < argc test and falls through to the
        // "--" branch, so it ends in usage instead of reading past argv.
        if (argument == "--delay" && i + 1 < argc)
            delay = std::atof(argv[++i]);
        else if (argument == "--system-rate" && i + 1 < argc)
            systemRate = std::atof(argv[++i]);
        else if (argument == "--microphone-rate" && i + 1 < argc)
            microphoneRate = std::atof(argv[++i]);
        else if (argument == "--serial")
            serial = true;
        else if (argument.starts_with("--"))
            return usage();
        else
            paths.push_back(argv[i]);
    }
    // Exactly three paths, in the order system audio, microphone, destination.
    if (paths.size() != 3)
        return usage();

    const std::vector<SourceTrack> tracks { track(SourceKind::systemAudio, paths[0], 0.0, systemRate),
        track(SourceKind::microphone, paths[1], delay, microphoneRate) };
    const QUrl destination = QUrl::fromLocalFile(QFile::decodeName(paths[2]));
    // --serial decodes both sources on the mix thread, to compare with the default, which decodes them
    // ahead on threads of their own.
    std::unique_ptr<MixRunner> serialRunner;
    // The serial runner lives in this function's scope, so the reference taken below stays valid
    // until mix returns.
    if (serial) {
        serialRunner = std::make_unique<MixRunner>([](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
            return AudioMixer::mix(tracks, destination, AudioMixer::Decoding::serial);
        });
    }
    MixRunner &runner = serial ? *serialRunner : MixRunner::shared();

    QElapsedTimer clock;
    clock.start();
    try {
        // blockingWait drives the mix to its end on this thread; the clock runs across both the
        // staged mix and its commit.
        const AudioMixer::StagedMix staged = blockingWait(runner.mix(tracks, destination, 3600.0));
        const MixResult result = staged.commit();
        std::printf("mixed %lld frames (%.3f s) in %.3f s; shortReads %lld", static_cast<long long>(result.frames),
            result.duration, double(clock.nsecsElapsed()) / 1e9, static_cast<long long>(result.shortReads.value_or(0)));
        // Bleed is reported only when the result carries a measurement.
        if (result.bleed)
            std::printf("; bleed %.3f over %.1f s", result.bleed->correlation, result.bleed->gatedSeconds);
        std::printf("\n");
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "velmora-mix: %s\n", error.what());
        return 1;
    }
}

// Speech-like enough for the mixer's work (which does not depend on what is said): noise in bursts of
// 0.1 to 0.8 s at varying levels over a quiet floor, with a slowly wandering tone, the same on both channels
// except for a little independent noise.
int source(int argc, char **argv)
{
    // argv starts after the command here: FILE, SECONDS, SEED.
    if (argc != 3)
        return usage();
    const char *path = argv[0];
    const double seconds = std::atof(argv[1]);
    // The seed is mixed with a fixed constant, so each seed gives its own repeatable sequence.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ uint64_t(std::atoll(argv[2]));
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // The top 24 bits over 2^24 give a value in [0, 1), mapped onto [-1, 1): a top of 0x800000
    // gives 0.5, so 0.0.
    const auto uniform = [&] { return float(next() >> 40) / float(1 << 24) * 2.0f - 1.0f; };

    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "velmora-mix: %s\n", sf_strerror(nullptr));
        return 1;
    }
    // 2.5 s gives 120000 frames, written as blocks of 48000, 48000 and 24000 frames.
    const int64_t frames = std::llround(seconds * 48000.0);
    // One second of interleaved stereo samples, reused for every block.
    std::vector<short> block(2 * 48000);
    int64_t burstLeft = 0;
    float level = 0.0f;
    bool loud = false;
    double phase = 0.0;
    for (int64_t done = 0; done < frames;) {
        const int64_t count = std::min<int64_t>(48000, frames - done);
        for (int64_t i = 0; i < count; ++i) {
            // burstLeft starts at 0, so the first frame flips loud to true and the file opens with
            // a loud burst; each flip draws a length of 4800 to 38399 frames, 0.1 to about 0.8 s
            // at 48 kHz.
            if (burstLeft-- <= 0) {
                loud = !loud;
                burstLeft = 4800 + int64_t(next() % 33600);
                // Loud levels fall between 0.05 and 0.55; quiet stretches stay at 0.002.
                level = loud ? 0.05f + 0.25f * (uniform() + 1.0f) : 0.002f;
            }
            // The tone's frequency wanders as 180 + 40 sin(n * 1e-5) Hz, between 140 and 220 Hz,
            // over a period of about 628000 frames, roughly 13 s.
            phase += 2.0 * M_PI * (180.0 + 40.0 * std::sin(double(done + i) * 1e-5)) / 48000.0;
            // Voice peaks at 0.55 and the noise adds at most 0.001, so scaled by 32767 the sample
            // stays within short's range; the noise is drawn per channel, which is what makes the
            // two channels differ.
            const float voice = level * (0.7f * uniform() + 0.3f * float(std::sin(phase)));
            for (int c = 0; c < 2; ++c)
                block[size_t(2 * i + c)] = short(std::lrint(32767.0f * (voice + 0.001f * uniform())));
        }
        // sf_writef_short counts frames, not samples, so a partial write shows as a result below
        // count.
        if (sf_writef_short(file, block.data(), count) != count) {
            std::fprintf(stderr, "velmora-mix: %s\n", sf_strerror(file));
            sf_close(file);
            return 1;
        }
        done += count;
    }
    sf_close(file);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Each subcommand receives argv from its own first argument, with the program name and the
    // command skipped.
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "mix")
        return mix(argc - 2, argv + 2);
    if (command == "source")
        return source(argc - 2, argv + 2);
    return usage();
}
