#pragma once

#include "Platform/PulseConnection.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct pa_stream;
struct pa_mainloop_api;
struct pa_time_event;
struct pa_defer_event;

namespace velmora {

/// A float32 interleaved record stream on one source of the audio server, at the source's own rate and
/// channel count, in fragments of about 20 ms. Each fragment reaches the handler on the audio server's
/// thread with its capture time on the host clock: now − the audio still queued ahead of it
/// and the device side's delay, when it is handed over.
///
/// The stream keeps its timeline continuous: holes become silence, and when a fragment starts more than
/// 100 ms after the previous one ended (an idle or suspended monitor delivers nothing), silence for the
/// gap is handed on first. Such a fragment and those after it are held back for 200 ms to tell a real
/// gap from a stall: after a stall the missing audio arrives in a burst, faster than real time, and no
/// silence is added. While nothing arrives for longer, silence is handed on as time passes, so that a
/// long idle spell never reaches the handler as one huge block; the first audio after such a spell is
/// judged like a gap however short the rest of the spell was, so that it lands where its stamp says.
/// After start() nothing on the handler's path allocates.
class PulseRecordStream
{
public:
    struct Format
    {
        double sampleRate = 0;
        uint32_t channels = 0;
    };

    /// interleaved: frames × channels samples; hostTime: capture time of the first frame.
    using Handler = std::function<void(const float *interleaved, uint32_t frames, uint64_t hostTime)>;
    /// The server moved the stream to another device, suspended it, or it failed; runs on the server's thread.
    enum class Event { moved, suspended, resumed, failed };
    using EventHandler = std::function<void(Event)>;

    /// Largest block handed to the handler at once, in frames; larger fragments are split.
    static constexpr uint32_t maxFramesPerCallback = 4096;
    /// A later fragment than this (host clock) is preceded by silence for the gap.
    static constexpr uint64_t gapThresholdNanoseconds = 100'000'000;
    /// How long audio after an apparent gap is held back before the gap is judged.
    static constexpr uint64_t gapJudgementNanoseconds = 200'000'000;
    /// After this long without any audio the device counts as idle and silence follows the clock,
    /// this far behind it.
    static constexpr uint64_t idleNanoseconds = 500'000'000;
    static constexpr uint64_t idleMarginNanoseconds = 100'000'000;

    explicit PulseRecordStream(std::shared_ptr<PulseConnection> connection);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    /// The format a start on this source would deliver. Throws PulseError.
    Format formatOf(const QString &sourceName);

    /// Connects to sourceName and starts delivering. The handler may be called before start returns.
    /// Throws PulseError (access refused: code PA_ERR_ACCESS); a failed start leaves nothing running.
    Format start(const QString &sourceName, Handler handler, EventHandler events = {});
    /// Disconnects; no handler call runs or starts after it returns. Safe when not started.
    void stop();
    bool isRunning() const;

    /// Silence frames inserted for gaps and holes since start (for the log).
    uint64_t insertedSilenceFrames() const { return m_insertedSilence.load(); }

private:
    static void onRead(pa_stream *stream, size_t bytes, void *self);
    static void onDrain(pa_mainloop_api *api, pa_defer_event *event, void *self);
    static void onState(pa_stream *stream, void *self);
    static void onMoved(pa_stream *stream, void *self);
    static void onSuspended(pa_stream *stream, void *self);
    static void onIdleCheck(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *self);
    /// samples null: a hole, handed on as silence.
    void deliver(const float *samples, uint64_t frames, uint64_t hostTime, uint64_t now);
    void deliverSilence(uint64_t frames, uint64_t hostTime);
    bool hold(const float *samples, uint64_t frames);
    void judgeGap();
    void handOn(const float *samples, uint64_t frames, uint64_t hostTime, bool silence);

    std::shared_ptr<PulseConnection> m_connection;
    PulseConnection::Context m_context;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_idleCheck = nullptr;
    pa_defer_event *m_drain = nullptr;
    Handler m_handler;
    EventHandler m_events;
    Format m_format;
    std::vector<float> m_silence;
    /// Host time just after the last frame handed on; the start time before the first.
    uint64_t m_nextHostTime = 0;
    uint64_t m_lastStamp = 0;
    /// Host clock when audio last arrived (the start before any did).
    uint64_t m_lastArrival = 0;
    /// Silence has been following the clock since audio last arrived.
    bool m_idle = false;
    /// Audio that arrived after an apparent gap, until the gap is judged; holds one second.
    std::vector<float> m_held;
    uint64_t m_heldFrames = 0;
    bool m_holding = false;
    /// Where the timeline stood before the gap, the stamp of the first fragment after it, when that
    /// fragment arrived and how long it was, and when the latest held fragment arrived.
    uint64_t m_gapFrom = 0;
    uint64_t m_gapTo = 0;
    uint64_t m_gapSeenAt = 0;
    uint64_t m_lastHeldAt = 0;
    uint64_t m_gapFirstFrames = 0;
    std::atomic<uint64_t> m_insertedSilence { 0 };
};

} // namespace velmora
