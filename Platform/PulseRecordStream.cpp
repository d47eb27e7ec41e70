#include "Platform/PulseRecordStream.h"

#include "Platform/HostTime.h"
#include "Platform/Log.h"
#include "Platform/PulseLoop.h"
#include "Platform/SerialQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

namespace {

constexpr pa_usec_t idleCheckIntervalMicroseconds = 100'000;

/// Host-clock length of so many frames, and the frames nearest to a host-clock length.
uint64_t nanosecondsOf(uint64_t frames, double rate)
{
    return uint64_t(double(frames) * 1e9 / rate);
}
uint64_t framesIn(double nanoseconds, double rate)
{
    return uint64_t(std::llround(nanoseconds * rate / 1e9));
}

} // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection)
    : m_connection(std::move(connection))
{
}

PulseRecordStream::~PulseRecordStream()
{
    stop();
}

PulseRecordStream::Format PulseRecordStream::formatOf(const QString &sourceName)
{
    m_connection->connect();
    const auto source = m_connection->sourceByName(sourceName);
    if (!source)
        throw PulseError("The audio device " + sourceName.toStdString() + " is not available", PA_ERR_NOENTITY);
    return { double(source->sampleRate), source->channels };
}

PulseRecordStream::Format PulseRecordStream::start(
    const QString &sourceName, Handler handler, EventHandler events, SourceChooser reopenOn)
{
    stop();
    const Format format = formatOf(sourceName);
    pa_sample_spec spec {};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = uint32_t(format.sampleRate);
    spec.channels = uint8_t(format.channels);
    if (!pa_sample_spec_valid(&spec))
        throw PulseError("The audio device reported a format we can't record", PA_ERR_NOTSUPPORTED);
    if (reopenOn && !m_reopenQueue)
        m_reopenQueue = std::make_unique<SerialQueue>(QStringLiteral("co.velmora.VelmoraCapture.recordStream"));

    m_format = format;
    m_handler = std::move(handler);
    m_events = std::move(events);
    m_held.assign(size_t(format.sampleRate) * format.channels, 0.0f);
    m_heldFrames = 0;
    m_holding = false;
    m_insertedSilence = 0;

    // Anchored at the start, so that a monitor that stays silent at first still yields a file whose
    // length follows the clock from the first instant.
    m_nextHostTime = HostTime::now();
    m_lastArrival = m_nextHostTime;
    m_lastStamp = 0;
    m_lastHandedOn = 0;
    m_idle = false;
    m_lastCheck = m_nextHostTime;
    m_guardUntil = 0;
    m_dropping = false;
    m_droppedFrames = 0;
    m_stallUntil = 0;
    m_stallLoses = false;
    m_readBudget = format.sampleRate / 2;
    m_lastDrain = m_nextHostTime;

    PulseConnection::Lock lock(*m_connection);
    // Held for the stream's life: the connection may be lost and replaced meanwhile.
    PulseConnection::Context held = m_connection->readyContext();
    if (!held)
        throw PulseError(
            "Couldn't start recording from " + sourceName.toStdString() + ": the audio server connection was lost",
            PA_ERR_CONNECTIONTERMINATED);
    pa_context *context = held.get();
    int error = 0;
    m_stream = openStream(context, sourceName, error);
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    if (m_stream) {
        while ((state = pa_stream_get_state(m_stream)) == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED)
            m_connection->mainloop()->wait();
        if (state != PA_STREAM_READY) {
            error = pa_context_errno(context);
            release(std::exchange(m_stream, nullptr));
        }
    }
    if (!m_stream)
        throw PulseError(
            std::string("Couldn't start recording from ") + sourceName.toStdString() + ": " + pa_strerror(error),
            error);
    m_idleCheck = pa_context_rttime_new(
        context, pa_rtclock_now() + idleCheckIntervalMicroseconds, &PulseRecordStream::onIdleCheck, this);
    pa_mainloop_api *api = m_connection->mainloop()->api();
    m_drain = api->defer_new(api, &PulseRecordStream::onDrain, this);
    if (pa_stream_readable_size(m_stream) == 0)
        api->defer_enable(m_drain, 0);
    m_context = std::move(held);
    m_chooser = std::move(reopenOn);
    m_reopening = false;
    ++m_session;
    m_running = true;
    if (m_chooser) {
        const uint64_t session = m_session;
        // A default change comes as a change of the server; the choice is made off the server's thread.
        m_subscription = m_connection->subscribe([this, session](const PulseConnection::Event &event) {
            if (event.facility == PulseConnection::Facility::server)
                m_reopenQueue->async([this, session] { follow(session); });
        });
    }
    return format;
}

pa_stream *PulseRecordStream::openStream(pa_context *context, const QString &sourceName, int &error)
{
    // The format of the capture, whatever the source's own is now: the server converts.
    pa_sample_spec spec {};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = uint32_t(m_format.sampleRate);
    spec.channels = uint8_t(m_format.channels);
    // The library's default map names at most six channels; a device with more (7.1 and up) gets
    // auxiliary channels beyond them instead of a stream that cannot be made.
    pa_channel_map map {};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    pa_stream *stream = pa_stream_new_with_proplist(context, "Velmora Capture recording", &spec, &map, props);
    pa_proplist_free(props);
    if (!stream) {
        error = pa_context_errno(context);
        return nullptr;
    }
    pa_stream_set_state_callback(stream, &PulseRecordStream::onState, this);
    pa_stream_set_read_callback(stream, &PulseRecordStream::onRead, this);
    pa_stream_set_moved_callback(stream, &PulseRecordStream::onMoved, this);
    pa_stream_set_suspended_callback(stream, &PulseRecordStream::onSuspended, this);

    pa_buffer_attr attributes {};
    attributes.maxlength = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(20'000, &spec));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream, sourceName.toUtf8().constData(), &attributes, flags) != 0) {
        error = pa_context_errno(context);
        release(stream);
        return nullptr;
    }
    return stream;
}

void PulseRecordStream::release(pa_stream *stream)
{
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void PulseRecordStream::stop()
{
    {
        // Under the loop's lock no callback is running, and none starts once they are cleared.
        PulseConnection::Lock lock(*m_connection);
        if (!m_running)
            return;
        m_running = false;
        // A reopening still to come belongs to this capture and now does nothing.
        ++m_session;
        m_reopening = false;
        m_chooser = nullptr;
        if (m_subscription)
            m_connection->unsubscribe(*std::exchange(m_subscription, std::nullopt));
        // What has arrived but not been read yet still belongs to the recording.
        if (m_drain) {
            m_connection->mainloop()->api()->defer_enable(m_drain, 0);
            drain(true);
        }
        const uint64_t now = HostTime::now();
        if (m_holding)
            judgeGap();
        endGuard(now, true);
        // A monitor that went idle before the end delivers nothing more: close the timeline up to now.
        if (now > m_nextHostTime + gapThresholdNanoseconds)
            deliverSilence(framesIn(double(now - m_nextHostTime), m_format.sampleRate), m_nextHostTime);
        if (m_idleCheck) {
            m_connection->mainloop()->api()->time_free(m_idleCheck);
            m_idleCheck = nullptr;
        }
        if (m_drain) {
            m_connection->mainloop()->api()->defer_free(m_drain);
            m_drain = nullptr;
        }
        if (m_stream)
            release(std::exchange(m_stream, nullptr));
        m_context = {};
    }
    if (m_insertedSilence.load() > 0)
        qCInfo(lcPulse) << "recording stream kept its timeline with" << m_insertedSilence.load()
                        << "frames of inserted silence";
}

bool PulseRecordStream::isRunning() const
{
    return m_running;
}

void PulseRecordStream::onState(pa_stream *stream, void *self)
{
    auto *me = static_cast<PulseRecordStream *>(self);
    me->m_connection->mainloop()->signal();
    // A start still waiting for its stream learns of a failure from the stream itself.
    if (!me->m_running || stream != me->m_stream)
        return;
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        if (std::exchange(me->m_reopening, false)) {
            me->m_reopenDelay = firstReopenDelay;
            qCInfo(lcPulse) << "recording stream open again now that the audio server answers";
            me->tell(Event::reopened);
        }
        break;
    case PA_STREAM_FAILED:
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(stream))))
            me->serverLost();
        else if (me->m_reopening)
            me->scheduleReopen(); // the server is back, the source not yet
        else
            me->tell(Event::failed);
        break;
    default:
        break;
    }
}

void PulseRecordStream::serverLost()
{
    // What was held back to judge a gap had been captured: it belongs to the recording.
    if (m_holding)
        judgeGap();
    // Said once, however many tries it takes to come back.
    const bool first = !m_reopening;
    if (first) {
        qCInfo(lcPulse) << "the audio server went away from a recording stream";
        tell(Event::serverLost);
    }
    if (!m_chooser)
        return;
    if (first)
        m_reopenDelay = firstReopenDelay;
    m_reopening = true;
    scheduleReopen();
}

void PulseRecordStream::scheduleReopen()
{
    const uint64_t session = m_session;
    const std::chrono::milliseconds delay = m_reopenDelay;
    m_reopenDelay = std::min(m_reopenDelay * 2, longestReopenDelay);
    m_reopenQueue->asyncAfter(int(delay.count()), [this, session] { reopen(session); });
}

void PulseRecordStream::reopen(uint64_t session)
{
    SourceChooser chooser;
    {
        PulseConnection::Lock lock(*m_connection);
        if (session != m_session || !m_reopening)
            return;
        chooser = m_chooser;
    }
    // Off the server's thread and without its lock: both may wait for an answer.
    QString sourceName;
    try {
        m_connection->connect(reopenConnectLimit);
        sourceName = chooser(*m_connection);
    } catch (const std::exception &error) {
        qCDebug(lcPulse) << "recording stream not reopened yet:" << error.what();
        PulseConnection::Lock lock(*m_connection);
        if (session == m_session && m_reopening)
            scheduleReopen();
        return;
    }
    PulseConnection::Lock lock(*m_connection);
    if (session != m_session || !m_reopening)
        return;
    PulseConnection::Context held = m_connection->readyContext();
    int error = PA_ERR_CONNECTIONTERMINATED;
    pa_stream *stream = held ? openStream(held.get(), sourceName, error) : nullptr;
    if (!stream) {
        qCDebug(lcPulse) << "recording stream not reopened yet:" << pa_strerror(error);
        scheduleReopen();
        return;
    }
    // Its state, and so the news that it records again, arrives on the server's thread.
    if (m_stream)
        release(m_stream);
    m_stream = stream;
    m_context = std::move(held);
}

void PulseRecordStream::follow(uint64_t session)
{
    SourceChooser chooser;
    {
        PulseConnection::Lock lock(*m_connection);
        if (session != m_session || m_reopening || !m_chooser)
            return;
        chooser = m_chooser;
    }
    QString sourceName;
    try {
        sourceName = chooser(*m_connection);
    } catch (const std::exception &error) {
        qCDebug(lcPulse) << "recording stream stays where it is:" << error.what();
        return;
    }
    PulseConnection::Lock lock(*m_connection);
    if (session != m_session || m_reopening || !m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    if (pulseText(pa_stream_get_device_name(m_stream)) == sourceName)
        return;
    qCInfo(lcPulse) << "recording stream follows the default device";
    if (pa_operation *operation = pa_context_move_source_output_by_name(pa_stream_get_context(m_stream),
            pa_stream_get_index(m_stream), sourceName.toUtf8().constData(), nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseRecordStream::tell(Event event)
{
    const uint64_t now = HostTime::now();
    tell(event, { now, now });
}

void PulseRecordStream::tell(Event event, Span span)
{
    if (m_events)
        m_events(event, span);
}

void PulseRecordStream::onMoved(pa_stream *, void *self)
{
    static_cast<PulseRecordStream *>(self)->tell(Event::moved);
}

void PulseRecordStream::onSuspended(pa_stream *stream, void *self)
{
    static_cast<PulseRecordStream *>(self)->tell(pa_stream_is_suspended(stream) ? Event::suspended : Event::resumed);
}

void PulseRecordStream::onIdleCheck(pa_mainloop_api *, pa_time_event *event, const struct timeval *, void *self)
{
    auto *me = static_cast<PulseRecordStream *>(self);
    const uint64_t now = HostTime::now();
    const uint64_t sinceCheck = now - me->m_lastCheck;
    me->m_lastCheck = now;
    me->endGuard(now);
    if (sinceCheck > stallNanoseconds) {
        // This thread stood still. The server may have kept what it captured meanwhile, which reaches us
        // only now, after this check: no silence for that time until it has had a chance to come.
        me->m_stallLoses = me->m_lastArrival + idleNanoseconds >= now - sinceCheck;
        me->m_stallUntil = now + stallJudgementNanoseconds;
        qCInfo(lcPulse) << "recording stream's thread stood still for" << sinceCheck / 1'000'000 << "ms";
    }
    // What a catch-up left unread waits for no more audio to arrive.
    const size_t readable = me->m_stream ? pa_stream_readable_size(me->m_stream) : 0;
    if (me->m_drain && readable > 0 && readable != size_t(-1))
        me->m_connection->mainloop()->api()->defer_enable(me->m_drain, 1);
    // Silence stays a margin behind the clock, so that audio arriving late after a short stall still
    // finds its place on the timeline.
    else if (!me->m_holding && now >= me->m_stallUntil && now > me->m_lastArrival + idleNanoseconds
        && now > me->m_nextHostTime + idleMarginNanoseconds + gapThresholdNanoseconds) {
        const uint64_t until = now - idleMarginNanoseconds;
        me->m_idle = true;
        me->watchSilence(now);
        me->deliverSilence(framesIn(double(until - me->m_nextHostTime), me->m_format.sampleRate), me->m_nextHostTime);
    }
    pa_context_rttime_restart(me->m_context.get(), event, pa_rtclock_now() + idleCheckIntervalMicroseconds);
}

void PulseRecordStream::onRead(pa_stream *, size_t, void *self)
{
    // Read once everything that arrived with this wake-up has been taken in: each fragment's stamp
    // counts the audio queued behind it, which only then is all known.
    auto *me = static_cast<PulseRecordStream *>(self);
    if (me->m_drain)
        me->m_connection->mainloop()->api()->defer_enable(me->m_drain, 1);
}

void PulseRecordStream::onDrain(pa_mainloop_api *api, pa_defer_event *event, void *self)
{
    api->defer_enable(event, 0);
    static_cast<PulseRecordStream *>(self)->drain(false);
}

void PulseRecordStream::drain(bool all)
{
    pa_stream *stream = m_stream;
    if (!stream)
        return;
    const size_t frameBytes = sizeof(float) * m_format.channels;
    // Each call into the library costs a system call or more, and servers with short periods send many
    // small fragments: what cannot change during this callback is asked once.
    const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
    const pa_timing_info *timing = pa_stream_get_timing_info(stream);
    const uint64_t sourceDelay = timing ? timing->source_usec : 0;
    const uint64_t woken = HostTime::now();
    const double rate = m_format.sampleRate;
    m_readBudget = std::min(rate / 2, m_readBudget + double(woken - m_lastDrain) * rate * catchUpSpeed / 1e9);
    m_lastDrain = woken;
    size_t readable = pa_stream_readable_size(stream);
    const void *data = nullptr;
    size_t bytes = 0;
    while (readable > 0 && readable != size_t(-1) && (all || m_readBudget > 0)) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // Capture time of the oldest unread frame: now − (audio queued for us + the device side's delay).
        // The server's interpolated latency is not used: after an idle spell its timing snapshot is
        // stale and the estimate grows with the time nothing arrived. Nor is the transport time of the
        // last timing reply: it mostly measures how long that reply waited for the loop's next wake-up,
        // a wait the audio's own is already counted in, being queued here.
        const uint64_t latency = pa_bytes_to_usec(readable, spec) + sourceDelay;
        const uint64_t now = HostTime::now();
        m_lastArrival = now;
        uint64_t hostTime = now - std::min<uint64_t>(now - 1, latency * 1000);
        // Estimates jitter by a few microseconds; stamps must not run backwards.
        hostTime = std::max(hostTime, m_lastStamp + 1);
        m_lastStamp = hostTime;
        const uint64_t frames = bytes / frameBytes;
        m_readBudget -= double(frames);
        deliver(static_cast<const float *>(data), frames, hostTime, now);
        pa_stream_drop(stream);
        readable -= std::min(readable, bytes);
    }
}

void PulseRecordStream::deliver(const float *samples, uint64_t frames, uint64_t hostTime, uint64_t now)
{
    endGuard(now);
    if (m_holding) {
        // Judged on what came within the window, or at once when more came than real time can bring
        // (a burst after a stall); this fragment is then handed on like any other.
        if (now - m_gapSeenAt < gapJudgementNanoseconds) {
            if (hold(samples, frames)) {
                m_lastHeldAt = now;
                return;
            }
            catchUp();
        } else {
            judgeGap();
        }
    }
    if (m_idle) {
        // Audio after silence that followed the clock may be for time that silence already stands for: a
        // backlog long after a stall (a loaded machine gave the server more than its while). The timeline
        // has moved on, so such audio is dropped and told as lost rather than landing late and putting
        // this side out of step for the rest of the visit.
        watchSilence(now);
        if (m_dropping || hostTime + stallNanoseconds < m_nextHostTime) {
            // Its stamps tell how much of it is older than where the silence ended.
            const uint64_t late = m_nextHostTime > hostTime ? m_nextHostTime - hostTime : 0;
            const uint64_t drop = std::min(frames, framesIn(double(late), m_format.sampleRate));
            m_dropping = drop == frames;
            if (drop > 0)
                dropped(drop, hostTime);
            if (m_dropping)
                return;
            if (samples)
                samples += drop * m_format.channels;
            frames -= drop;
            hostTime = std::max(hostTime + nanosecondsOf(drop, m_format.sampleRate), m_nextHostTime);
        }
    }
    // Gaps are judged against the end of the previous fragment, not the total frame count, so that a
    // device clock that runs slightly slow (drift the mixer corrects later) never looks like a gap. After
    // an idle spell there is no drift to allow for: the silence stops a margin behind the clock, and audio
    // stamped within that margin would otherwise land early by up to the margin. The timeline runs back no
    // further than the clock allows: audio stamped before where it stands (a backlog read as it comes)
    // continues it, so that a gap after it is measured from where this side really ends.
    const bool afterIdle = std::exchange(m_idle, false);
    if (hostTime > m_nextHostTime + (afterIdle ? 0 : gapThresholdNanoseconds)) {
        m_holding = true;
        m_heldFrames = 0;
        m_gapFrom = m_nextHostTime;
        m_gapTo = hostTime;
        m_gapSeenAt = now;
        m_lastHeldAt = now;
        m_gapFirstFrames = frames;
        if (hold(samples, frames))
            return;
        // One fragment longer than the hold: more than real time brings at once.
        m_holding = false;
        hostTime = m_nextHostTime;
    } else {
        // On the timeline where it should be: whatever a stall before kept, nothing more is missing.
        m_stallUntil = 0;
        // Where the timeline stands, unless that is later than this fragment can have been captured; never
        // before what was handed on last.
        const uint64_t latest = now - std::min(now, nanosecondsOf(frames, m_format.sampleRate));
        hostTime = std::max(hostTime, std::min(m_nextHostTime, std::max(latest, m_lastHandedOn)));
    }
    if (samples)
        handOn(samples, frames, hostTime, false);
    else
        deliverSilence(frames, hostTime); // a hole in the stream
}

bool PulseRecordStream::hold(const float *samples, uint64_t frames)
{
    const uint32_t channels = m_format.channels;
    if ((m_heldFrames + frames) * channels > m_held.size())
        return false;
    float *to = m_held.data() + m_heldFrames * channels;
    if (samples)
        std::copy(samples, samples + frames * channels, to);
    else
        std::fill(to, to + frames * channels, 0.0f);
    m_heldFrames += frames;
    return true;
}

void PulseRecordStream::judgeGap()
{
    m_holding = false;
    const double rate = m_format.sampleRate;
    // A device that was really silent brings its audio back at real-time pace; after a stall (of the
    // server or of this thread) what was captured meanwhile arrives faster, and the stamps, which only
    // see what has reached us, run ahead of it. Such a backlog goes on the timeline where it stands, and
    // only once audio comes at real-time pace again is the time that no audio came for known.
    const double gap = double(m_gapTo - m_gapFrom) / 1e9;
    const double arrived = double(m_heldFrames) / rate;
    const double realTime = double(m_lastHeldAt - m_gapSeenAt) / 1e9 + double(m_gapFirstFrames) / rate;
    const double caughtUp = arrived - realTime;
    if (caughtUp > double(gapThresholdNanoseconds) / 1e9) {
        catchUp();
        return;
    }
    const double missing = gap - std::max(0.0, caughtUp);
    m_nextHostTime = m_gapFrom;
    if (missing > double(gapThresholdNanoseconds) / 1e9) {
        const uint64_t frames = uint64_t(std::llround(missing * rate));
        const uint64_t now = HostTime::now();
        watchSilence(now);
        deliverSilence(frames, m_gapFrom);
        if (now < m_stallUntil && m_stallLoses) {
            qCInfo(lcPulse) << "recording stream lost" << missing << "s of audio while its thread stood still";
            tell(Event::audioLost, { m_gapFrom, m_nextHostTime });
        }
    }
    m_stallUntil = 0;
    if (m_heldFrames > 0)
        handOn(m_held.data(), m_heldFrames, m_nextHostTime, false);
    m_heldFrames = 0;
}

void PulseRecordStream::catchUp()
{
    m_holding = false;
    m_nextHostTime = m_gapFrom;
    // Still catching up: what a stall lost is known once the backlog is in.
    if (m_stallUntil != 0)
        m_stallUntil = HostTime::now() + stallJudgementNanoseconds;
    if (m_heldFrames > 0)
        handOn(m_held.data(), m_heldFrames, m_nextHostTime, false);
    m_heldFrames = 0;
}

void PulseRecordStream::deliverSilence(uint64_t frames, uint64_t hostTime)
{
    m_insertedSilence += frames;
    handOn(nullptr, frames, hostTime, true);
}

void PulseRecordStream::handOn(const float *samples, uint64_t frames, uint64_t hostTime, bool silence)
{
    const uint32_t channels = m_format.channels;
    const double rate = m_format.sampleRate;
    if (m_guardUntil != 0 && !silence) {
        // A backlog that comes in faster than real time carries stamps that only see what has reached us,
        // so they cannot tell its age; the clock can: no audio after the silence may put this side ahead
        // of it. What would is the oldest of it, for time the silence stands for; the rest goes where this
        // side ends.
        const uint64_t now = HostTime::now();
        const double ahead = double(hostTime) + double(frames) * 1e9 / rate - double(now + gapThresholdNanoseconds);
        const uint64_t drop = ahead > 0 ? std::min(frames, framesIn(ahead, rate)) : 0;
        if (drop > 0) {
            dropped(drop, m_guardFrom);
            m_guardUntil = now + stallJudgementNanoseconds;
            samples += drop * channels;
            frames -= drop;
        }
    }
    uint64_t offset = 0;
    while (offset < frames) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(frames - offset, maxFramesPerCallback));
        m_lastHandedOn = hostTime + nanosecondsOf(offset, rate);
        m_handler(silence ? nullptr : samples + offset * channels, chunk, m_lastHandedOn);
        offset += chunk;
    }
    m_nextHostTime = hostTime + nanosecondsOf(frames, rate);
}

void PulseRecordStream::watchSilence(uint64_t now)
{
    if (m_guardUntil == 0)
        m_guardFrom = m_nextHostTime;
    m_guardUntil = now + stallJudgementNanoseconds;
}

void PulseRecordStream::dropped(uint64_t frames, uint64_t from)
{
    if (m_droppedFrames == 0)
        m_droppedFrom = from;
    m_droppedFrames += frames;
}

void PulseRecordStream::endGuard(uint64_t now, bool force)
{
    if (m_guardUntil == 0 || (!force && now < m_guardUntil))
        return;
    m_guardUntil = 0;
    m_dropping = false;
    if (m_droppedFrames == 0)
        return;
    const uint64_t span = nanosecondsOf(std::exchange(m_droppedFrames, 0), m_format.sampleRate);
    qCInfo(lcPulse) << "recording stream dropped" << double(span) / 1e9
                    << "s of audio that came after its time was filled with silence";
    tell(Event::audioLost, { m_droppedFrom, m_droppedFrom + span });
}

} // namespace velmora
