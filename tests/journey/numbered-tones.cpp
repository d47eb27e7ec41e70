// Plays the clinician's and the patient's side at once, each second a tone of its own pitch (the
// second's number can be read back from it) for three quarters of the second, then quiet:
//
//   numbered-tones SECONDS MIC_SINK SPEAKERS_SINK [wake]
//
// wake: the speakers stand suspended, and are resumed once both streams are connected, as an idle output
// wakes when sound comes.
//
// Both streams are written from one loop in turns of 10 ms, so that a server that stands still holds both
// back alike. Prints "playing <host time in ns>" once the first turn is written, then for each second of
// each side "second <side> <n> <host time in ns>": when the server plays that second's first frame, by
// the output's own count (which a busy machine's output may run slightly fast or slow against the host's
// clock, and which a server that stood still catches up on, playing what was queued and then silence),
// and "split <side> <n>" for a second the server may have split so (on both sides alike), or that ran dry
// while it played.

#include "NumberedTones.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

namespace {

long long nanosecondsOf(const timespec &time)
{
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

long long hostNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return nanosecondsOf(now);
}

/// A server time stamp (wall clock) on the host clock.
long long hostTimeOf(const timeval &stamp)
{
    timespec wall {};
    clock_gettime(CLOCK_REALTIME, &wall);
    const long long stamped = static_cast<long long>(stamp.tv_sec) * 1'000'000'000LL + stamp.tv_usec * 1000LL;
    return hostNow() - (nanosecondsOf(wall) - stamped);
}

pa_threaded_mainloop *loop = nullptr;

void signal(pa_context *, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}
void streamSignal(pa_stream *, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}
void requestSignal(pa_stream *, size_t, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}
void doneSignal(pa_stream *, int, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}
void contextDone(pa_context *, int, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}
void ranDry(pa_stream *, void *count)
{
    ++*static_cast<int *>(count);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "numbered-tones: %s\n", what);
    std::exit(1);
}

/// Waits (holding the loop's lock) until the operation ends.
void await(pa_operation *operation)
{
    if (!operation)
        fail("a request failed");
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
}

} // namespace

int main(int argc, char **argv)
{
    using velmora::test::NumberedTones;
    if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "wake") != 0)) {
        std::fprintf(stderr, "usage: %s SECONDS MIC_SINK SPEAKERS_SINK [wake]\n", argv[0]);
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

    loop = pa_threaded_mainloop_new();
    pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(loop), "numbered-tones");
    pa_context_set_state_callback(context, signal, nullptr);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 || pa_threaded_mainloop_start(loop) < 0)
        fail("cannot reach the audio server");
    pa_threaded_mainloop_lock(loop);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            fail(pa_strerror(pa_context_errno(context)));
        pa_threaded_mainloop_wait(loop);
    }
    pa_stream *streams[2] {};
    // How often each stream ran dry; read and counted under the loop's lock.
    int dry[2] {};
    const char *sinks[2] { argv[2], argv[3] };
    for (int side = 0; side < 2; ++side) {
        streams[side] = pa_stream_new(context, side == 0 ? "clinician" : "patient", &spec, nullptr);
        pa_stream_set_state_callback(streams[side], streamSignal, nullptr);
        pa_stream_set_write_callback(streams[side], requestSignal, nullptr);
        pa_stream_set_underflow_callback(streams[side], ranDry, &dry[side]);
        if (pa_stream_connect_playback(streams[side], sinks[side], &attributes, PA_STREAM_NOFLAGS, nullptr, nullptr)
            < 0)
            fail(pa_strerror(pa_context_errno(context)));
        while (pa_stream_get_state(streams[side]) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(streams[side])))
                fail(pa_strerror(pa_context_errno(context)));
            pa_threaded_mainloop_wait(loop);
        }
    }
    if (argc == 5)
        await(pa_context_suspend_sink_by_name(context, sinks[1], 0, contextDone, nullptr));

    const int turn = NumberedTones::rate / 100;
    std::vector<float> samples(static_cast<size_t>(turn));
    // After each turn the server says which frame its output reads next and how long until that frame is
    // heard: so when frame 0 was (or would have been) heard. While the stream has run dry and waits to
    // fill again it says nothing that holds. A second's time is the median of the recent answers (the
    // device's latency jitters); a server that stood still starts them afresh.
    std::deque<long long> origins[2];
    int dryBefore[2] {};
    long long lastTurn = hostNow();
    for (int64_t frame = 0; frame < int64_t(seconds) * NumberedTones::rate; frame += turn) {
        for (int side = 0; side < 2; ++side) {
            pa_stream *stream = streams[side];
            const long long waitFrom = hostNow();
            while (pa_stream_writable_size(stream) < samples.size() * sizeof(float)) {
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                    fail(pa_strerror(pa_context_errno(context)));
                pa_threaded_mainloop_wait(loop);
            }
            // The server stood still with the queue full: when it goes on it plays the queue at once, and
            // may run dry from this frame on, so this second has no one place.
            if (hostNow() - waitFrom > 300'000'000LL) {
                for (int each = 0; each < 2; ++each)
                    std::printf("split %d %lld\n", each, static_cast<long long>(frame / NumberedTones::rate));
                std::fflush(stdout);
            }
            for (int i = 0; i < turn; ++i)
                samples[size_t(i)] = NumberedTones::sample(side == 0, frame + i);
            if (pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE)
                < 0)
                fail(pa_strerror(pa_context_errno(context)));
            await(pa_stream_update_timing_info(stream, doneSignal, nullptr));
            const pa_timing_info *timing = pa_stream_get_timing_info(stream);
            std::deque<long long> &recent = origins[side];
            if (hostNow() - lastTurn > 300'000'000LL)
                recent.clear();
            // Ran dry: a pause no count shows follows what was written, so the second it falls in has no one
            // place, and the answers start afresh.
            if (dry[side] != dryBefore[side]) {
                dryBefore[side] = dry[side];
                recent.clear();
                if (frame > 0) {
                    std::printf("split %d %lld\n", side, static_cast<long long>((frame - 1) / NumberedTones::rate));
                    std::fflush(stdout);
                }
            }
            if (timing && timing->playing && !timing->read_index_corrupt)
                recent.push_back(hostTimeOf(timing->timestamp) + static_cast<long long>(timing->sink_usec) * 1000
                    - timing->read_index / static_cast<long long>(sizeof(float)) * 1'000'000'000LL
                        / NumberedTones::rate);
            while (recent.size() > 50)
                recent.pop_front();
            // A second is told half a second after its first turn, once the stream has played (it starts
            // once a fifth of a second is queued) and answers have come.
            const int64_t told = frame - 50 * turn;
            if (told >= 0 && told % NumberedTones::rate == 0) {
                long long origin = hostNow() - told * 1'000'000'000LL / NumberedTones::rate;
                if (!recent.empty()) {
                    std::vector<long long> sorted(recent.begin(), recent.end());
                    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
                    origin = sorted[sorted.size() / 2];
                }
                std::printf("second %d %lld %lld\n", side, static_cast<long long>(told / NumberedTones::rate),
                    origin + told * 1'000'000'000LL / NumberedTones::rate);
                std::fflush(stdout);
            }
        }
        lastTurn = hostNow();
        if (frame == 0) {
            std::printf("playing %lld\n", hostNow());
            std::fflush(stdout);
        }
    }
    for (pa_stream *stream : streams) {
        await(pa_stream_drain(stream, doneSignal, nullptr));
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    return 0;
}
