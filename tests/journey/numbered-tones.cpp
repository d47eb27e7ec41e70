// Plays the clinician's and the patient's side at once, each second a tone of its own pitch (the
// second's number can be read back from it) for three quarters of the second, then quiet:
//
//   numbered-tones SECONDS MIC_SINK SPEAKERS_SINK
//
// Both streams are written from one loop in turns of 10 ms, so that a server that stands still holds both
// back alike. Prints "playing <host time in ns>" once the first turn is written, then for each second of
// each side "second <side> <n> <host time in ns>": when the server will play that second's first frame,
// by its own clock, which a busy machine's output may run slightly fast or slow against the host's.

#include "NumberedTones.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <vector>

namespace {

long long hostNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    using velmora::test::NumberedTones;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SECONDS MIC_SINK SPEAKERS_SINK\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    pa_sample_spec spec {};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = NumberedTones::rate;
    spec.channels = 1;
    pa_buffer_attr attributes {};
    attributes.maxlength = uint32_t(-1);
    // Two seconds ahead: the players' seconds are the yardstick, and a busy machine that delays a player
    // beyond what it queued would put silence into that side's own sound. Playing starts once a fifth of
    // a second is queued, so that the first turns cannot run dry either.
    attributes.tlength = uint32_t(pa_usec_to_bytes(2'000'000, &spec));
    attributes.prebuf = uint32_t(pa_usec_to_bytes(200'000, &spec));
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple *streams[2] {};
    const char *sinks[2] { argv[2], argv[3] };
    for (int side = 0; side < 2; ++side) {
        streams[side] = pa_simple_new(nullptr, "numbered-tones", PA_STREAM_PLAYBACK, sinks[side],
            side == 0 ? "clinician" : "patient", &spec, nullptr, &attributes, &error);
        if (!streams[side]) {
            std::fprintf(stderr, "numbered-tones: %s\n", pa_strerror(error));
            return 1;
        }
    }
    const int turn = NumberedTones::rate / 100;
    std::vector<float> samples(static_cast<size_t>(turn));
    // Each turn gives an estimate of when each side's frame 0 played: now, plus what is queued ahead, less
    // what was written. A player preempted while it asks skews one estimate late, so a second's time comes
    // from the median of the recent ones; a write that waited long means the server stood still, and the
    // estimates before it no longer hold.
    std::deque<long long> origins[2];
    for (int64_t frame = 0; frame < int64_t(seconds) * NumberedTones::rate; frame += turn) {
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < turn; ++i)
                samples[size_t(i)] = NumberedTones::sample(side == 0, frame + i);
            const long long before = hostNow();
            if (pa_simple_write(streams[side], samples.data(), samples.size() * sizeof(float), &error) < 0) {
                std::fprintf(stderr, "numbered-tones: %s\n", pa_strerror(error));
                return 1;
            }
            const long long asked = hostNow();
            const pa_usec_t ahead = pa_simple_get_latency(streams[side], &error);
            const long long answered = hostNow();
            std::deque<long long> &recent = origins[side];
            if (asked - before > 300'000'000LL)
                recent.clear();
            if (answered - asked < 2'000'000LL)
                recent.push_back(asked + static_cast<long long>(ahead) * 1000
                    - (frame + turn) * 1'000'000'000LL / NumberedTones::rate);
            while (recent.size() > 50)
                recent.pop_front();
            if (frame % NumberedTones::rate == 0 && !recent.empty()) {
                std::vector<long long> sorted(recent.begin(), recent.end());
                std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
                const long long at = sorted[sorted.size() / 2] + frame * 1'000'000'000LL / NumberedTones::rate;
                std::printf("second %d %lld %lld\n", side, static_cast<long long>(frame / NumberedTones::rate), at);
                std::fflush(stdout);
            }
        }
        if (frame == 0) {
            std::printf("playing %lld\n", hostNow());
            std::fflush(stdout);
        }
    }
    for (pa_simple *stream : streams) {
        pa_simple_drain(stream, &error);
        pa_simple_free(stream);
    }
    return 0;
}
