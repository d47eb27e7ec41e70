#pragma once

#include "Platform/PulseConnection.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pa_stream;
struct pa_mainloop_api;
struct pa_time_event;
struct pa_defer_event;

namespace velmora {

class SerialQueue;

/// A float32 interleaved record stream on one source of the audio server, at the source's own rate and
/// channel count, in fragments of about 20 ms. Each fragment reaches the handler on the audio server's
/// thread with its capture time on the host clock: now − the audio still queued ahead of it
/// and the device side's delay, when it is handed over.
///
/// The stream keeps its timeline continuous: holes become silence, and when a fragment starts more than
/// 100 ms after the previous one ended (an idle or suspended monitor delivers nothing), silence for the
/// gap is handed on first. Such a fragment and those after it are held back for 200 ms to tell a real
/// gap from a stall: after a stall the audio the server kept arrives in a burst, faster than real time;
/// it continues the timeline where it stood, and silence is added only for the time no audio came for
/// once the burst is over. A burst is handed on at most catchUpSpeed times faster than real time, so
/// that whoever writes it away keeps up. While nothing arrives for longer, silence is handed on as time
/// passes, so that a long idle spell never reaches the handler as one huge block; the first audio after
/// such a spell is judged like a gap however short the rest of the spell was, so that it lands where its
/// stamp says. When the stream's own thread stood still (the process was stopped), no silence is
/// added until what the server kept meanwhile has had time to arrive; time that it then did not keep
/// is told as audioLost. Audio that comes only after silence has followed the clock over its time (a
/// backlog that came too slowly) never puts the timeline ahead of the clock: it is dropped, and told as
/// audioLost too. Silence reaches the handler as a count, without samples. After start() nothing on
/// the handler's path allocates.
///
/// When the server goes away (a restart), a stream started with a way to choose its source is opened
/// again once the server answers: on the source chosen then, in the format it was started in (the server
/// converts), with the time between handed on as silence, so that the timeline still follows the clock.
/// Such a stream also follows the choice while the server runs: when the server's defaults change and
/// the choice names another source, the stream is moved there.
class PulseRecordStream
{
public:
    struct Format
    {
        double sampleRate = 0;
        uint32_t channels = 0;
    };

    /// interleaved: frames × channels samples, or null for frames of silence; hostTime: capture time of
    /// the first frame.
    using Handler = std::function<void(const float *interleaved, uint32_t frames, uint64_t hostTime)>;
    /// What happened to the stream; runs on the server's thread. failed: the stream failed while the server
    /// runs (its device went away). serverLost: the server went away. reopened: recording again after
    /// serverLost. audioLost: the stream's thread or the server stood still, and audio captured meanwhile
    /// was not kept or came too late for its place; silence stands in for it.
    enum class Event { moved, suspended, resumed, failed, serverLost, reopened, audioLost };
    /// Host time: for audioLost, the capture time that no audio came for; otherwise from = to = when the
    /// event was seen.
    struct Span
    {
        uint64_t from = 0;
        uint64_t to = 0;
    };
    using EventHandler = std::function<void(Event, Span)>;
    /// Names the source to record from on the server as it is now; throws when there is none (yet). Runs
    /// on a thread of the stream's own, never the server's.
    using SourceChooser = std::function<QString(PulseConnection &)>;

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
    /// The stream's thread counts as having stood still when its periodic check comes this much late;
    /// audio is then awaited this long before silence follows the clock again.
    static constexpr uint64_t stallNanoseconds = 500'000'000;
    static constexpr uint64_t stallJudgementNanoseconds = 1'000'000'000;
    /// A backlog is handed on at most this many times faster than real time: the capture buffer's ring
    /// holds seconds, and its writer empties it five times a second.
    static constexpr double catchUpSpeed = 4.0;
    /// While the server is away, tries to reach it again after this long, twice as long each time up to
    /// the longest, each try waiting this long at most for an answer.
    static constexpr std::chrono::milliseconds firstReopenDelay { 250 };
    static constexpr std::chrono::milliseconds longestReopenDelay { 2000 };
    static constexpr std::chrono::milliseconds reopenConnectLimit { 5000 };

    explicit PulseRecordStream(std::shared_ptr<PulseConnection> connection);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    /// The format a start on this source would deliver. Throws PulseError.
    Format formatOf(const QString &sourceName);

    /// Connects to sourceName and starts delivering. The handler may be called before start returns.
    /// Throws PulseError (access refused: code PA_ERR_ACCESS); a failed start leaves nothing running.
    /// reopenOn: when the server goes away, how to choose the source once it answers again; without it the
    /// stream stays down until stop.
    Format start(const QString &sourceName, Handler handler, EventHandler events = {}, SourceChooser reopenOn = {});
    /// Disconnects; no handler call runs or starts after it returns, and the stream is not opened again.
    /// Safe when not started.
    void stop();
    /// Started and not stopped, whether or not the server answers meanwhile.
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
    /// Reads what has arrived, as fast as the catch-up allows; everything when all is true.
    void drain(bool all);
    /// Under the lock: a new stream on the context for sourceName, its callbacks set; null on failure, with
    /// the context's error in error.
    pa_stream *openStream(pa_context *context, const QString &sourceName, int &error);
    /// Under the lock: clears the stream's callbacks and lets it go.
    static void release(pa_stream *stream);
    /// Under the lock, on the server's thread.
    void serverLost();
    void scheduleReopen();
    /// On the reopening queue.
    void reopen(uint64_t session);
    /// On the reopening queue: moves the stream to the source chosen now, when that is another one.
    void follow(uint64_t session);
    /// Under the lock, on the server's thread; without a span, the event is seen now.
    void tell(Event event);
    void tell(Event event, Span span);
    /// samples null: a hole, handed on as silence.
    void deliver(const float *samples, uint64_t frames, uint64_t hostTime, uint64_t now);
    void deliverSilence(uint64_t frames, uint64_t hostTime);
    bool hold(const float *samples, uint64_t frames);
    void judgeGap();
    /// Hands on what was held where the timeline stands: audio the server kept through a stall.
    void catchUp();
    void handOn(const float *samples, uint64_t frames, uint64_t hostTime, bool silence);
    /// Before silence for time no audio has come for yet: audio may still come for it.
    void watchSilence(uint64_t now);
    /// Counts frames dropped for time silence stands for; from: their capture time, as far as it is known.
    void dropped(uint64_t frames, uint64_t from);
    /// Ends the guard once it is due, or at once when force, telling what it dropped.
    void endGuard(uint64_t now, bool force = false);

    std::shared_ptr<PulseConnection> m_connection;
    PulseConnection::Context m_context;
    /// The stream opened last, a failed one included, until it is replaced or stopped.
    pa_stream *m_stream = nullptr;
    /// Started and not stopped. Written under the lock.
    std::atomic<bool> m_running { false };
    /// Counts starts and stops, so that a reopening meant for an earlier capture does nothing. Under the lock.
    uint64_t m_session = 0;
    SourceChooser m_chooser;
    /// The server went away and the stream is not recording again yet. Under the lock.
    bool m_reopening = false;
    std::chrono::milliseconds m_reopenDelay = firstReopenDelay;
    pa_time_event *m_idleCheck = nullptr;
    pa_defer_event *m_drain = nullptr;
    Handler m_handler;
    EventHandler m_events;
    Format m_format;
    /// Following the server's defaults while running with a chooser.
    std::optional<uint64_t> m_subscription;
    /// Host time just after the last frame handed on; the start time before the first.
    uint64_t m_nextHostTime = 0;
    uint64_t m_lastStamp = 0;
    /// Capture time of the block handed on last.
    uint64_t m_lastHandedOn = 0;
    /// Host clock when audio last arrived (the start before any did).
    uint64_t m_lastArrival = 0;
    /// Silence has been following the clock since audio last arrived.
    bool m_idle = false;
    /// Host clock when the periodic check last ran; until m_stallUntil, the stream's thread has just stood
    /// still and awaits what the server kept; m_stallLoses: it was receiving audio when it stopped, so
    /// that time no audio comes for now is audio lost.
    uint64_t m_lastCheck = 0;
    uint64_t m_stallUntil = 0;
    bool m_stallLoses = false;
    /// Until then, audio after silence that stands for time no audio had come for yet is checked against
    /// the clock, which nothing may put this side ahead of; m_guardFrom: where that silence began.
    uint64_t m_guardUntil = 0;
    uint64_t m_guardFrom = 0;
    /// Whole fragments are being dropped by their stamps, as older than where silence ended.
    bool m_dropping = false;
    /// Audio dropped for time that silence already stands for, told as lost once the guard ends: the
    /// capture time of the first such frame, and how much.
    uint64_t m_droppedFrom = 0;
    uint64_t m_droppedFrames = 0;
    /// Frames that may still be read now, growing at catchUpSpeed times real time up to half a second.
    double m_readBudget = 0;
    uint64_t m_lastDrain = 0;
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
    /// Made by the first start that can reopen; last, so that its work ends before anything it uses goes.
    std::unique_ptr<SerialQueue> m_reopenQueue;
};

} // namespace velmora
