/*
 * Reads PulseAudio's recording streams, playback streams and clients in one round, then groups
 * them by client into processes. read sends the three list queries together on the connection's
 * mainloop. It waits until every list ends, one fails, the time limit passes or the context goes
 * bad, then cancels whatever is still running before it returns. processes merges each stream's
 * properties into its client, marks uncorked streams as input or output, and drops clients with no
 * process ID as well as this process itself. The three query functions project that list, and
 * their connection overloads use read's default limit and getpid.
 */
#include "Platform/ProcessAudioSnapshot.h"

#include "Platform/AudioApplicationIdentity.h"
#include "Platform/PulseConnection.h"
#include "Platform/PulseLoop.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

namespace velmora {

namespace {

// Shared with the C callbacks through userdata. It lives on read's stack, which is why every
// operation and the timer must be gone before read returns.
struct Round
{
    PulseLoop *loop = nullptr;
    ProcessAudioSnapshot::Reading reading;
    // One for each list query; each list's end takes one off.
    int pending = 3;
    bool failed = false;
    bool late = false;

    // eol is positive at a list's normal end and negative on an error; either way that list is
    // done. The signal wakes read's wait so it rechecks its condition.
    void listDone(int eol)
    {
        if (eol < 0)
            failed = true;
        --pending;
        loop->signal();
    }
};

// Serves both source-output and sink-input records, whose fields share these names; device is the
// stream's source or sink.
template<typename Info> PulseStreamInfo streamFrom(const Info *info, uint32_t device)
{
    return { info->index, info->client, device, pulseText(info->name), info->corked != 0,
        toPulseProperties(info->proplist) };
}

// A process object: a client with its streams, the client's own properties first.
struct Process
{
    uint32_t client = PA_INVALID_INDEX;
    PulseProperties properties;
    bool input = false;
    bool output = false;
};

std::vector<Process> processes(const ProcessAudioSnapshot::Reading &reading, qint64 ownProcess)
{
    std::vector<Process> result;
    std::map<uint32_t, std::size_t> byClient;
    for (const auto &[index, properties] : reading.clients) {
        byClient.emplace(index, result.size());
        result.push_back({ index, properties, false, false });
    }
    const auto take = [&](const std::vector<PulseStreamInfo> &streams, bool recording) {
        for (const PulseStreamInfo &stream : streams) {
            const auto found = byClient.find(stream.client);
            if (found == byClient.end())
                continue; // the server's own streams belong to no client
            Process &process = result[found->second];
            process.properties.insert(stream.properties.begin(), stream.properties.end()); // keeps the client's
            // A corked stream adds properties but marks no direction. For example, a client with
            // an uncorked recorder and a corked player counts as input only.
            if (!stream.corked)
                (recording ? process.input : process.output) = true;
        }
    };
    take(reading.recorders, true);
    take(reading.players, false);
    // A process ID comes from the merged properties. A client without one cannot be identified,
    // and this process's own client is left out.
    std::erase_if(result, [&](const Process &process) {
        const auto pid = AudioApplicationIdentity::processID(process.properties);
        return !pid || *pid == ownProcess;
    });
    return result;
}

} // namespace

std::optional<ProcessAudioSnapshot::Reading> ProcessAudioSnapshot::read(
    PulseConnection &connection, std::chrono::milliseconds limit)
{
    // Waiting on the mainloop from its own thread would block the thread that has to deliver the
    // answers.
    if (connection.inMainloopThread())
        return std::nullopt;
    // Any connection failure, thrown as an exception, answers nullopt.
    try {
        connection.connect(limit);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    PulseConnection::Lock lock(connection);
    // Held through the waits below, in which another caller may replace a connection that failed.
    const PulseConnection::Context held = connection.readyContext();
    if (!held)
        return std::nullopt;
    pa_context *context = held.get();

    Round round;
    round.loop = connection.mainloop();
    // All three queries go out before any waiting, so they run together. A null operation means
    // that query could not be sent.
    pa_operation *operations[3] = {
        pa_context_get_source_output_info_list(
            context,
            [](pa_context *, const pa_source_output_info *info, int eol, void *userdata) {
                auto *r = static_cast<Round *>(userdata);
                if (eol)
                    r->listDone(eol);
                else
                    r->reading.recorders.push_back(streamFrom(info, info->source));
            },
            &round),
        pa_context_get_sink_input_info_list(
            context,
            [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
                auto *r = static_cast<Round *>(userdata);
                if (eol)
                    r->listDone(eol);
                else
                    r->reading.players.push_back(streamFrom(info, info->sink));
            },
            &round),
        pa_context_get_client_info_list(
            context,
            [](pa_context *, const pa_client_info *info, int eol, void *userdata) {
                auto *r = static_cast<Round *>(userdata);
                if (eol)
                    r->listDone(eol);
                else
                    r->reading.clients.emplace(info->index, toPulseProperties(info->proplist));
            },
            &round),
    };
    // A query that never started fails the round, and the wait loop below does not run.
    for (pa_operation *operation : operations)
        if (!operation)
            round.failed = true;

    const pa_mainloop_api *api = round.loop->api();
    timeval when {};
    // The deadline is limit from now; pa_timeval_add takes microseconds, e.g. 500 ms becomes
    // 500000.
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(limit.count()) * 1000);
    pa_time_event *timer = api->time_new(
        const_cast<pa_mainloop_api *>(api), &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *r = static_cast<Round *>(userdata);
            r->late = true;
            r->loop->signal();
        },
        &round);
    // Ends on failure, on all three lists done, on the timer firing, or on the context leaving a
    // good state. Each callback signals so that the condition is checked again.
    while (!round.failed && round.pending > 0 && !round.late && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        round.loop->wait();
    // Freed here so the timer cannot fire into a Round that no longer exists.
    api->time_free(timer);
    // Operations still running must never call back into this frame once it is gone.
    for (pa_operation *operation : operations) {
        if (!operation)
            continue;
        // Only running operations need cancelling; every operation that was sent is unreferenced.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    // A timed-out or failed round answers nothing rather than partial lists.
    if (round.failed || round.pending > 0)
        return std::nullopt;
    return std::move(round.reading);
}

std::vector<uint32_t> ProcessAudioSnapshot::objectIDs(const Reading &reading, qint64 ownProcess)
{
    std::vector<uint32_t> result;
    for (const Process &process : processes(reading, ownProcess))
        result.push_back(process.client);
    return result;
}

// Processes whose properties give an empty identifier are left out.
std::vector<ProcessAudioState> ProcessAudioSnapshot::snapshot(const Reading &reading, qint64 ownProcess)
{
    std::vector<ProcessAudioState> result;
    for (const Process &process : processes(reading, ownProcess))
        if (QString identity = AudioApplicationIdentity::identifier(process.properties); !identity.isEmpty())
            result.push_back({ std::move(identity), process.input, process.output });
    return result;
}

QStringList ProcessAudioSnapshot::activeBundleIDs(const Reading &reading, qint64 ownProcess)
{
    QStringList result;
    // Only processes with at least one uncorked stream count as active.
    for (const Process &process : processes(reading, ownProcess)) {
        if (!process.input && !process.output)
            continue;
        if (QString identity = AudioApplicationIdentity::identifier(process.properties); !identity.isEmpty())
            result << identity;
    }
    return result;
}

std::vector<uint32_t> ProcessAudioSnapshot::objectIDs(PulseConnection &connection)
{
    const auto reading = read(connection);
    // A failed read gives an empty list, just as a server with no other processes would.
    return reading ? objectIDs(*reading, qint64(::getpid())) : std::vector<uint32_t>();
}

std::vector<ProcessAudioState> ProcessAudioSnapshot::snapshot(PulseConnection &connection)
{
    const auto reading = read(connection);
    return reading ? snapshot(*reading, qint64(::getpid())) : std::vector<ProcessAudioState>();
}

QStringList ProcessAudioSnapshot::activeBundleIDs(PulseConnection &connection)
{
    const auto reading = read(connection);
    return reading ? activeBundleIDs(*reading, qint64(::getpid())) : QStringList();
}

} // namespace velmora
