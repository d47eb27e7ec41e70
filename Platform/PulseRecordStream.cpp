#include "Platform/PulseRecordStream.h"

#include "Platform/HostTime.h"
#include "Platform/Log.h"
#include "Platform/PulseLoop.h"
#include "Platform/SerialQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

namespace velmora {

namespace {

constexpr pa_usec_t tickMicroseconds = 100'000;
/// The recording is written as 16-bit samples scaled by this, so that each sample comes back unchanged.
constexpr float sampleScale = 1.0f / 32767.0f;

uint64_t nanosecondsOf(const timespec &time)
{
    return uint64_t(time.tv_sec) * 1'000'000'000u + uint64_t(time.tv_nsec);
}

/// When an answer's count was current, on the host clock: the server stamps it with the wall clock. Never
/// before the question was asked nor after the answer came, whatever the wall clock did meanwhile.
uint64_t hostTimeOf(const struct timeval &stamp, uint64_t askedAt, uint64_t answeredAt)
{
    timespec wall {};
    clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t stamped = int64_t(stamp.tv_sec) * 1'000'000'000 + int64_t(stamp.tv_usec) * 1000;
    const int64_t age = int64_t(nanosecondsOf(wall)) - stamped;
    const int64_t at = int64_t(answeredAt) - std::max<int64_t>(0, age);
    return uint64_t(std::clamp<int64_t>(at, int64_t(askedAt), int64_t(answeredAt)));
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
    return { double(source->sampleRate), source->channels, source->monitorOfSink != UINT32_MAX };
}

PulseRecordStream::Format PulseRecordStream::start(
    const QString &sourceName, Handler handler, EventHandler events, SourceChooser reopenOn)
{
    stop();
    const Format format = formatOf(sourceName);
    pa_sample_spec spec {};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = uint32_t(format.sampleRate);
    spec.channels = uint8_t(format.channels);
    if (!pa_sample_spec_valid(&spec))
        throw PulseError("The audio device reported a format we can't record", PA_ERR_NOTSUPPORTED);
    if (reopenOn && !m_reopenQueue)
        m_reopenQueue = std::make_unique<SerialQueue>(QStringLiteral("co.velmora.VelmoraCapture.recordStream"));

    m_format = format;
    m_frameBytes = pa_frame_size(&spec);
    m_handler = std::move(handler);
    m_events = std::move(events);
    m_converted.assign(size_t(maxFramesPerCallback) * format.channels, 0.0f);
    m_insertedSilence = 0;
    m_skipped = 0;
    m_taken = m_handed = 0;
    m_peeked = false;
    m_fragment = nullptr;
    m_fragmentFrames = m_fragmentOffset = 0;
    m_stageHead = m_stagedFrames = 0;
    m_lastStamp = 0;
    m_timeline.emplace(format.sampleRate);
    // Anchored at the start, so that a monitor that stays silent at first still yields a file whose
    // length follows the clock from the first instant.
    const uint64_t startedAt = HostTime::now();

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
    m_timeline->start(startedAt, queueLimit(), format.monitor);
    // Not written to unless a backlog needs it, so not resident until then.
    m_stageCapacity = queueLimit();
    m_staged.reset(new int16_t[size_t(m_stageCapacity) * format.channels]);
    m_tick = pa_context_rttime_new(context, pa_rtclock_now() + tickMicroseconds, &PulseRecordStream::onTick, this);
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
    spec.format = PA_SAMPLE_S16NE;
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
    // The stream asks for the server's count itself, each time audio has come.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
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

void PulseRecordStream::stop(std::optional<uint64_t> at)
{
    {
        // Under the loop's lock no callback is running, and none starts once they are cleared.
        PulseConnection::Lock lock(*m_connection);
        if (!m_running)
            return;
        // A reopening still to come belongs to this capture and now does nothing.
        ++m_session;
        m_chooser = nullptr;
        if (m_subscription)
            m_connection->unsubscribe(*std::exchange(m_subscription, std::nullopt));
        m_timeline->stopping(at.value_or(HostTime::now()));
        // What the server captured up to now belongs to the recording: its count is asked once more, and
        // the stop waits for that much audio and for room to hand it on, for as long as either comes.
        PulseLoop &loop = *m_connection->mainloop();
        const auto ready = [this] { return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY; };
        const uint64_t patience = uint64_t(std::chrono::nanoseconds(stopPatience).count());
        uint64_t lastProgress = HostTime::now();
        std::pair<int64_t, int64_t> seen { -1, -1 };
        const auto stuck = [&](std::pair<int64_t, int64_t> progress) {
            const uint64_t now = HostTime::now();
            if (progress != seen) {
                seen = progress;
                lastProgress = now;
            }
            return now > lastProgress + patience;
        };
        const uint64_t stoppedAt = HostTime::now();
        while (!m_reopening && ready()) {
            drain();
            const std::optional<int64_t> final = m_timeline->finalCount();
            if (final && arrived() >= *final)
                break;
            // The final count within the patience, and then the audio it counts for as long as it comes.
            if (final ? stuck({ arrived(), m_handed }) : HostTime::now() > stoppedAt + patience) {
                qCInfo(lcPulse) << "recording stream stops without the server's final count or the audio it counts";
                break;
            }
            loop.waitFor(std::chrono::milliseconds(20));
        }
        m_timeline->finish(HostTime::now(), m_reopening);
        // The rest, as fast as the handler makes room for it.
        while (!handOn() && ready() && !stuck({ 0, m_handed }))
            loop.waitFor(std::chrono::milliseconds(20));
        // Silence that no audio stands behind any more (the server went away, or stopped answering).
        while (m_timeline->hasStep() && m_timeline->step().silence)
            handOn();
        tellLosses();
        m_running = false;
        forgetQuestion();
        m_reopening = false;
        if (m_tick) {
            m_connection->mainloop()->api()->time_free(m_tick);
            m_tick = nullptr;
        }
        if (m_drain) {
            m_connection->mainloop()->api()->defer_free(m_drain);
            m_drain = nullptr;
        }
        if (m_stream)
            release(std::exchange(m_stream, nullptr));
        m_context = {};
        m_staged.reset();
        m_stagedFrames = 0;
    }
    if (m_insertedSilence.load() > 0)
        qCInfo(lcPulse) << "recording stream kept its timeline with" << m_insertedSilence.load()
                        << "frames of inserted silence";
    if (m_skipped > 0)
        qCInfo(lcPulse) << "recording stream left out" << m_skipped
                        << "frames the server counted beyond the time that passed";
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
            // A new stream counts from 0; its first answers measure the time between.
            me->m_taken = 0;
            me->m_peeked = false;
            me->m_timeline->reopened(HostTime::now(), me->queueLimit());
            qCInfo(lcPulse) << "recording stream open again now that the audio server answers";
            me->tell(Event::reopened);
        }
        break;
    case PA_STREAM_FAILED: {
        const bool serverGone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(stream)));
        // A fragment we peeked at and had not finished with is let go only with the stream itself, and a
        // failing connection waits for that before it drops the memory it shares with the server: the loop
        // would wait for ever. Our hold on the stream goes now, before the connection lets go.
        me->forgetQuestion();
        me->m_peeked = false;
        me->m_fragment = nullptr;
        me->release(std::exchange(me->m_stream, nullptr));
        if (serverGone) {
            me->serverLost();
        } else if (me->m_reopening) {
            me->scheduleReopen(); // the server is back, the source not yet
        } else {
            // Nothing more comes from this stream: silence follows the clock, and the user is told.
            me->m_stagedFrames = 0;
            me->m_timeline->lost(HostTime::now());
            me->handOn();
            me->tell(Event::failed);
        }
        break;
    }
    default:
        break;
    }
}

void PulseRecordStream::serverLost()
{
    // What had arrived but was not handed on went with the stream; silence follows the clock instead.
    forgetQuestion();
    m_peeked = false;
    m_stagedFrames = 0;
    const uint64_t now = HostTime::now();
    const uint64_t missingFrom = m_timeline->lost(now);
    handOn();
    // Said once, however many tries it takes to come back, with the audio missing from where it stopped
    // (our thread may have stood still meanwhile).
    const bool first = !m_reopening;
    if (first) {
        qCInfo(lcPulse) << "the audio server went away from a recording stream";
        tell(Event::serverLost, { std::min(missingFrom, now), now });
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
    auto *me = static_cast<PulseRecordStream *>(self);
    if (me->m_running)
        me->m_timeline->deviceChanged(HostTime::now());
    me->tell(Event::moved);
}

void PulseRecordStream::onSuspended(pa_stream *stream, void *self)
{
    auto *me = static_cast<PulseRecordStream *>(self);
    const bool suspended = pa_stream_is_suspended(stream) > 0;
    if (suspended && me->m_running)
        me->m_timeline->deviceChanged(HostTime::now());
    me->tell(suspended ? Event::suspended : Event::resumed);
}

void PulseRecordStream::onTick(pa_mainloop_api *, pa_time_event *event, const struct timeval *, void *self)
{
    auto *me = static_cast<PulseRecordStream *>(self);
    // Also while nothing arrives: the count is asked after, and silence follows it or the clock.
    me->m_timeline->ran(HostTime::now());
    me->drain();
    pa_context_rttime_restart(me->m_context.get(), event, pa_rtclock_now() + tickMicroseconds);
}

void PulseRecordStream::onRead(pa_stream *, size_t, void *self)
{
    // Taken in once everything that arrived with this wake-up is there: one question covers it all.
    auto *me = static_cast<PulseRecordStream *>(self);
    if (me->m_drain)
        me->m_connection->mainloop()->api()->defer_enable(me->m_drain, 1);
}

void PulseRecordStream::onDrain(pa_mainloop_api *api, pa_defer_event *event, void *self)
{
    api->defer_enable(event, 0);
    auto *me = static_cast<PulseRecordStream *>(self);
    me->drain();
    me->m_connection->mainloop()->signal();
}

void PulseRecordStream::drain()
{
    const uint64_t now = HostTime::now();
    if (m_stream && !m_reopening && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
        stage();
        m_timeline->arrived(arrived(), now);
        if (!m_question && m_timeline->wantsQuestion(now))
            ask(now);
    }
    handOn();
    tellLosses();
}

int64_t PulseRecordStream::arrived() const
{
    const size_t readable = m_stream ? pa_stream_readable_size(m_stream) : 0;
    return m_taken + int64_t(readable == size_t(-1) ? 0 : readable / m_frameBytes);
}

bool PulseRecordStream::peek()
{
    if (m_peeked)
        return true;
    const void *data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
        return false;
    m_fragment = static_cast<const int16_t *>(data);
    m_fragmentFrames = int64_t(bytes / m_frameBytes);
    m_fragmentOffset = 0;
    m_peeked = true;
    return true;
}

void PulseRecordStream::took(int64_t frames)
{
    m_fragmentOffset += frames;
    if (m_fragmentOffset < m_fragmentFrames)
        return;
    pa_stream_drop(m_stream);
    m_taken += m_fragmentFrames;
    m_peeked = false;
}

void PulseRecordStream::passed(int64_t frames)
{
    if (m_stagedFrames > 0) {
        m_stageHead = (m_stageHead + frames) % m_stageCapacity;
        m_stagedFrames -= frames;
    } else {
        took(frames);
    }
}

void PulseRecordStream::stage()
{
    const uint32_t channels = m_format.channels;
    const int64_t keep = m_stageCapacity / 2;
    while (arrived() - m_taken > keep && m_stagedFrames < m_stageCapacity && peek()) {
        const int64_t at = (m_stageHead + m_stagedFrames) % m_stageCapacity;
        const int64_t frames
            = std::min({ m_fragmentFrames - m_fragmentOffset, m_stageCapacity - m_stagedFrames, m_stageCapacity - at });
        int16_t *to = m_staged.get() + at * channels;
        if (m_fragment)
            std::copy_n(m_fragment + m_fragmentOffset * channels, frames * channels, to);
        else
            std::fill_n(to, frames * channels, int16_t(0));
        m_stagedFrames += frames;
        took(frames);
    }
}

void PulseRecordStream::ask(uint64_t now)
{
    pa_operation *question = pa_stream_update_timing_info(m_stream, &PulseRecordStream::onAnswer, this);
    if (!question)
        return;
    m_question = question;
    m_askedAt = now;
    m_timeline->asked(now);
}

void PulseRecordStream::onAnswer(pa_stream *stream, int success, void *self)
{
    auto *me = static_cast<PulseRecordStream *>(self);
    if (stream != me->m_stream || !me->m_question)
        return;
    pa_operation_unref(std::exchange(me->m_question, nullptr));
    const uint64_t now = HostTime::now();
    const pa_timing_info *timing = pa_stream_get_timing_info(stream);
    if (!success || !timing || timing->write_index_corrupt || timing->write_index < 0) {
        me->m_timeline->unanswered(now);
    } else {
        CaptureTimeline::Answer answer;
        answer.askedAt = me->m_askedAt;
        answer.answeredAt = now;
        answer.serverTime = hostTimeOf(timing->timestamp, me->m_askedAt, now);
        answer.written = timing->write_index / int64_t(me->m_frameBytes);
        // The library's read index leaves out what it holds for us: the server handed on that much more.
        if (!timing->read_index_corrupt) {
            const size_t held = pa_stream_readable_size(stream);
            answer.read = (timing->read_index + int64_t(held == size_t(-1) ? 0 : held)) / int64_t(me->m_frameBytes);
        }
        // The input latency: the source's, less the output's for a monitor, whose frames count before
        // they are played.
        answer.latency = int64_t(timing->source_usec) * 1000 - int64_t(timing->sink_usec) * 1000;
        me->m_timeline->answered(answer);
    }
    me->handOn();
    me->tellLosses();
    me->m_connection->mainloop()->signal();
}

void PulseRecordStream::forgetQuestion()
{
    if (!m_question)
        return;
    pa_operation_cancel(m_question);
    pa_operation_unref(std::exchange(m_question, nullptr));
}

int64_t PulseRecordStream::queueLimit() const
{
    const pa_buffer_attr *attributes = m_stream ? pa_stream_get_buffer_attr(m_stream) : nullptr;
    return attributes && m_frameBytes ? int64_t(attributes->maxlength / m_frameBytes) : 0;
}

bool PulseRecordStream::handOn()
{
    const uint32_t channels = m_format.channels;
    while (m_timeline->hasStep()) {
        const CaptureTimeline::Step &step = m_timeline->step();
        if (step.silence) {
            const uint32_t frames = uint32_t(std::min<int64_t>(step.frames, maxFramesPerCallback));
            m_lastStamp = std::max(m_lastStamp, m_timeline->hostTimeOf(step.file));
            m_handler(nullptr, frames, m_lastStamp);
            m_insertedSilence += frames;
            m_handed += frames;
            m_timeline->handedOn(frames);
            continue;
        }
        // Audio: the stream's next frames, in order: first what waits in the staging ring.
        if (!m_stream || m_reopening || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return false;
        const int16_t *from = nullptr;
        int64_t available = 0;
        if (m_stagedFrames > 0) {
            from = m_staged.get() + m_stageHead * channels;
            available = std::min(m_stagedFrames, m_stageCapacity - m_stageHead);
        } else if (peek()) {
            from = m_fragment ? m_fragment + m_fragmentOffset * channels : nullptr;
            available = m_fragmentFrames - m_fragmentOffset;
        } else {
            return false;
        }
        if (step.skip) {
            const int64_t frames = std::min(step.frames, available);
            m_skipped += uint64_t(frames);
            m_timeline->handedOn(frames);
            passed(frames);
            continue;
        }
        const uint32_t frames = uint32_t(std::min<int64_t>({ step.frames, available, int64_t(maxFramesPerCallback) }));
        const uint64_t stamp = std::max(m_lastStamp, m_timeline->hostTimeOf(step.file));
        if (from) {
            for (size_t i = 0; i < size_t(frames) * channels; ++i)
                m_converted[i] = float(from[i]) * sampleScale;
            if (!m_handler(m_converted.data(), frames, stamp))
                return false;
        } else {
            m_handler(nullptr, frames, stamp); // a hole in the stream
        }
        m_lastStamp = stamp;
        m_handed += frames;
        m_timeline->handedOn(frames);
        passed(frames);
    }
    return true;
}

void PulseRecordStream::tellLosses()
{
    while (const std::optional<CaptureTimeline::Loss> loss = m_timeline->takeLoss()) {
        qCInfo(lcPulse) << "recording stream lost" << double(loss->to - loss->from) / 1e9
                        << "s of audio the server did not keep";
        tell(Event::audioLost, { loss->from, loss->to });
    }
}

} // namespace velmora
