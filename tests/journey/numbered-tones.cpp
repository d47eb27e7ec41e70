// Plays the clinician's and the patient's side at once, each second a tone of its own pitch (the
// second's number can be read back from it) for three quarters of the second, then quiet:
//
//   numbered-tones SECONDS MIC_SINK SPEAKERS_SINK
//
// Both streams are written from one loop in turns of 10 ms, so that a server that stands still holds both
// back alike. Prints "playing <host time in ns>" once the first turn is written.

#include "NumberedTones.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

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
    // A quarter of a second ahead: a busy machine must not starve the players, whose seconds are the yardstick.
    attributes.tlength = uint32_t(pa_usec_to_bytes(250000, &spec));
    attributes.prebuf = uint32_t(-1);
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
    for (int64_t frame = 0; frame < int64_t(seconds) * NumberedTones::rate; frame += turn) {
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < turn; ++i)
                samples[size_t(i)] = NumberedTones::sample(side == 0, frame + i);
            if (pa_simple_write(streams[side], samples.data(), samples.size() * sizeof(float), &error) < 0) {
                std::fprintf(stderr, "numbered-tones: %s\n", pa_strerror(error));
                return 1;
            }
        }
        if (frame == 0) {
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("playing %lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
            std::fflush(stdout);
        }
    }
    for (pa_simple *stream : streams) {
        pa_simple_drain(stream, &error);
        pa_simple_free(stream);
    }
    return 0;
}
