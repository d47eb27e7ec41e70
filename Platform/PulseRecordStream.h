#pragma once

#include "Platform/CaptureTimeline.h"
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
struct pa_operation;

namespace velmora {

class SerialQueue;

/// A record stream on one source of the audio server, at the source's own rate and channel count, handed
/// on as float32 interleaved blocks with each block's capture time on the host clock. Audio crosses from
/// the server as 16-bit samples: the recording is written as 16-bit anyway, and the server then keeps
/// twice as long a backlog for us while our process stands still.
///
/// Where each frame lies on the host clock is decided by a CaptureTimeline from the server's own count
/// of the frames it captured, which the stream asks for each time audio arrives (and while none does):
/// the timeline stays continuous, time the server captured nothing for (an idle output's monitor, a
/// suspended device, a server that stood still or went away) is handed on as silence of that length at
/// its place, and everything the server kept is handed on once, in order, however late it reaches us.
/// Silence reaches the handler as a count, without samples. A handler that has no room for a block
/// says so, and gets it again later: a backlog goes at the pace its reader keeps up with. After start()
/// nothing on the handler's path allocates.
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
        /// The source records an output (its monitor).
        bool monitor = false;
    };

    /// interleaved: frames × channels samples, or null for frames of silence; hostTime: capture time of the
    /// first frame. False: no room for the audio now; the stream keeps it and hands it on again later
    /// (silence is always taken).
    using Handler = std::function<bool(const float *interleaved, uint32_t frames, uint64_t hostTime)>;
    /// What happened to the stream; runs on the server's thread. failed: the stream failed while the server
    /// runs (its device went away). serverLost: the server went away. reopened: recording again after
    /// serverLost. audioLost: the server did not keep audio it captured (it stood still, or could not queue
    /// it while we stood still), or never gave it to us before a stop; silence stands in for it.
    enum class Event { moved, suspended, resumed, failed, serverLost, reopened, audioLost };
    /// Host time: for audioLost, the capture time that silence stands for; otherwise from = to = when the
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

    /// Largest block handed to the handler at once, in frames; larger ones are split.
    static constexpr uint32_t maxFramesPerCallback = 4096;
    /// While the server is away, tries to reach it again after this long, twice as long each time up to
    /// the longest, each try waiting this long at most for an answer.
    static constexpr std::chrono::milliseconds firstReopenDelay { 250 };
    static constexpr std::chrono::milliseconds longestReopenDelay { 2000 };
    static constexpr std::chrono::milliseconds reopenConnectLimit { 5000 };
    /// A stop waits this long at most for the server's final count, and for audio or room that does not
    /// come any more.
    static constexpr std::chrono::milliseconds stopPatience { 2000 };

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
    /// Ends the recording where the stop takes effect, at (host time; none: now): everything the server
    /// captured up to then is handed on first, as fast as the handler takes it. No handler call runs or
    /// starts after it returns, and the stream is not opened again. Safe when not started.
    void stop(std::optional<uint64_t> at = std::nullopt);
    /// Started and not stopped, whether or not the server answers meanwhile.
    bool isRunning() const;

    /// Silence frames handed on for time nothing was captured or kept since start (for the log and tests).
    uint64_t insertedSilenceFrames() const { return m_insertedSilence.load(); }

private:
    static void onRead(pa_stream *stream, size_t bytes, void *self);
    static void onDrain(pa_mainloop_api *api, pa_defer_event *event, void *self);
    static void onState(pa_stream *stream, void *self);
    static void onMoved(pa_stream *stream, void *self);
    static void onSuspended(pa_stream *stream, void *self);
    static void onTick(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *self);
    static void onAnswer(pa_stream *stream, int success, void *self);
    /// Under the lock: takes in what has arrived, asks for the server's count when it is due, and hands on
    /// what the timeline has decided.
    void drain();
    /// Under the lock: hands on the timeline's steps while the handler takes them; false when it stopped
    /// for audio that has not arrived or for room.
    bool handOn();
    /// Under the lock: moves what the library holds beyond half its limit into the staging ring.
    void stage();
    /// Under the lock: the library's first fragment, peeked; false when it holds nothing.
    bool peek();
    /// Under the lock: frames of the library's first fragment are taken; drops it once all are.
    void took(int64_t frames);
    /// Under the lock: the stream's next frames (staged first) were handed on or skipped.
    void passed(int64_t frames);
    /// Frames of the current stream that have arrived, handed on or not.
    int64_t arrived() const;
    void ask(uint64_t now);
    void forgetQuestion();
    /// Under the lock: a new stream on the context for sourceName, its callbacks set; null on failure, with
    /// the context's error in error.
    pa_stream *openStream(pa_context *context, const QString &sourceName, int &error);
    /// Under the lock: clears the stream's callbacks and lets it go.
    static void release(pa_stream *stream);
    /// The most frames the server queues for the stream.
    int64_t queueLimit() const;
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
    void tellLosses();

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
    pa_time_event *m_tick = nullptr;
    pa_defer_event *m_drain = nullptr;
    Handler m_handler;
    EventHandler m_events;
    Format m_format;
    size_t m_frameBytes = 0;
    /// Following the server's defaults while running with a chooser.
    std::optional<uint64_t> m_subscription;
    std::optional<CaptureTimeline> m_timeline;
    /// The question about the server's count that is out, and when it was asked.
    pa_operation *m_question = nullptr;
    uint64_t m_askedAt = 0;
    /// Frames of the current stream taken out of the library (pa_stream_drop) so far.
    int64_t m_taken = 0;
    /// The library's first fragment: its samples (null for a hole), frames, and how many are taken.
    const int16_t *m_fragment = nullptr;
    int64_t m_fragmentFrames = 0;
    int64_t m_fragmentOffset = 0;
    bool m_peeked = false;
    /// The library queues no more than the server does, and drops what comes beyond it: audio held back
    /// (for an answer, or for room) waits here once the library holds half that much. A ring, in order
    /// before what the library holds; its memory is used only when it is needed.
    std::unique_ptr<int16_t[]> m_staged;
    int64_t m_stageCapacity = 0;
    int64_t m_stageHead = 0;
    int64_t m_stagedFrames = 0;
    /// Frames handed on so far, silence included.
    int64_t m_handed = 0;
    std::vector<float> m_converted;
    uint64_t m_lastStamp = 0;
    std::atomic<uint64_t> m_insertedSilence { 0 };
    /// Frames the server counted beyond the time that passed, left out.
    uint64_t m_skipped = 0;
    /// Made by the first start that can reopen; last, so that its work ends before anything it uses goes.
    std::unique_ptr<SerialQueue> m_reopenQueue;
};

} // namespace velmora
