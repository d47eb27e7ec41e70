// A stand-in for a video-call application: one audio-server client that records from the default source
// and plays silence into the default sink, as a call does. Its identity comes from PULSE_PROP in the
// environment (application.process.binary=zoom …). Arguments: "record", "play" or both. Prints "ready"
// once every stream runs; "cork" and "uncork" on stdin pause and resume them, "burst N" corks and uncorks
// them N times in a row; ends when stdin closes.

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The threaded mainloop shared by main and every callback; the callbacks run on its thread and
// only signal it, so main, holding the lock, wakes from pa_threaded_mainloop_wait and rereads the
// state itself.
pa_threaded_mainloop *loop = nullptr;

// Context state callback: wakes main on every state change, and main decides whether the new state
// is ready, still pending or failed.
void signalLoop(pa_context *, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}

void streamState(pa_stream *, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}

// Read callback for the record stream: consumes every readable fragment and discards its data,
// stopping once nothing is readable, peek fails or peek reports zero length.
void dropInput(pa_stream *stream, size_t, void *)
{
    const void *data = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &length) == 0 && length > 0)
        pa_stream_drop(stream);
}

// Write callback: answers each request with exactly the asked number of zero bytes, which is
// silence in signed 16-bit samples.
void writeSilence(pa_stream *stream, size_t bytes, void *)
{
    std::vector<char> zeros(bytes, 0);
    pa_stream_write(stream, zeros.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// Completion callback for cork operations; the signal lets main's wait loop see the operation
// leave the running state.
void corked(pa_stream *, int, void *)
{
    pa_threaded_mainloop_signal(loop, 0);
}

} // namespace

int main(int argc, char **argv)
{
    bool record = false;
    bool play = false;
    // Any argument other than "record" or "play" is ignored; with neither, no stream is made and
    // "ready" follows right after the context connects.
    for (int i = 1; i < argc; ++i) {
        record |= std::strcmp(argv[i], "record") == 0;
        play |= std::strcmp(argv[i], "play") == 0;
    }
    // Started before locking; from here on main calls into the library only while holding the
    // loop's lock.
    loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop);
    pa_threaded_mainloop_lock(loop);
    pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(loop), "velmora-test-call-client");
    pa_context_set_state_callback(context, &signalLoop, nullptr);
    // NOAUTOSPAWN makes the connect fail instead of starting a server when none runs.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return 1;
    // The wait releases the lock while sleeping so the loop thread can deliver state changes; a
    // failed or terminated context exits with status 1.
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            return 1;
        pa_threaded_mainloop_wait(loop);
    }
    // Mono 16-bit at 16 kHz is 2 bytes per sample, 32000 bytes per second.
    const pa_sample_spec spec { PA_SAMPLE_S16LE, 16000, 1 };
    pa_buffer_attr attributes {};
    attributes.maxlength = uint32_t(-1);
    // 16000 * 2 / 10 = 3200 bytes, a tenth of a second; with ADJUST_LATENCY the server sizes its
    // latency from it, while the -1 fields leave the server's defaults.
    attributes.tlength = 16000 * 2 / 10;
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    // Record fragments of the same 3200 bytes, so the read callback comes about every 100 ms.
    attributes.fragsize = 16000 * 2 / 10;
    std::vector<pa_stream *> streams;
    if (record) {
        pa_stream *stream = pa_stream_new(context, "call input", &spec, nullptr);
        pa_stream_set_state_callback(stream, &streamState, nullptr);
        pa_stream_set_read_callback(stream, &dropInput, nullptr);
        pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY);
        streams.push_back(stream);
    }
    if (play) {
        pa_stream *stream = pa_stream_new(context, "call output", &spec, nullptr);
        pa_stream_set_state_callback(stream, &streamState, nullptr);
        pa_stream_set_write_callback(stream, &writeSilence, nullptr);
        pa_stream_connect_playback(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
        streams.push_back(stream);
    }
    // Both streams connect at once and are awaited in turn; a stream that fails while waiting
    // exits with status 1.
    for (pa_stream *stream : streams) {
        while (pa_stream_get_state(stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                return 1;
            pa_threaded_mainloop_wait(loop);
        }
    }
    // Unlocked before blocking on stdin so the loop thread can run the read and write callbacks
    // meanwhile.
    pa_threaded_mainloop_unlock(loop);
    std::printf("ready\n");
    std::fflush(stdout);

    // A line longer than 63 characters arrives in pieces, each parsed as its own command.
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const std::string command(line);
        if (command.rfind("burst ", 0) == 0) {
            // Many stream changes closer together than any test could make them from outside.
            const int count = std::atoi(command.c_str() + 6);
            pa_threaded_mainloop_lock(loop);
            // Even steps cork and odd steps uncork; each operation is awaited before the next, so
            // the changes reach the server one at a time.
            for (int i = 0; i < 2 * count; ++i)
                for (pa_stream *stream : streams)
                    if (pa_operation *operation = pa_stream_cork(stream, i % 2 == 0, &corked, nullptr)) {
                        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                            pa_threaded_mainloop_wait(loop);
                        pa_operation_unref(operation);
                    }
            pa_threaded_mainloop_unlock(loop);
            std::printf("burst done\n");
            std::fflush(stdout);
            continue;
        }
        // "uncork" does not start with "cork", so the two prefixes cannot be confused; any other
        // line gets no reply.
        const int cork = command.rfind("cork", 0) == 0 ? 1 : command.rfind("uncork", 0) == 0 ? 0 : -1;
        if (cork < 0)
            continue;
        pa_threaded_mainloop_lock(loop);
        for (pa_stream *stream : streams)
            if (pa_operation *operation = pa_stream_cork(stream, cork, &corked, nullptr)) {
                while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                    pa_threaded_mainloop_wait(loop);
                pa_operation_unref(operation);
            }
        pa_threaded_mainloop_unlock(loop);
        std::printf("%s\n", cork ? "corked" : "uncorked");
        std::fflush(stdout);
    }

    // Streams are disconnected and released before the context, all under the lock; the loop is
    // stopped and freed only after unlocking.
    pa_threaded_mainloop_lock(loop);
    for (pa_stream *stream : streams) {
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
