#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace velmora {

/// Where each frame of a record stream belongs on the host clock, decided from the audio server's own
/// count of the frames it captured for the stream, never from when they reach us.
///
/// The stream asks the server how many frames it has captured (its write index), and when; with the
/// source's latency that places every frame: at the answer's time the frame at position r was captured
/// (written − r) / rate + latency earlier. That "origin" (the host time of position 0) stays put while
/// the server captures without a break, however late or slowly the frames then reach us. Where the
/// count stood still while the clock ran (an idle output's monitor, a suspended device, a server that
/// stopped or dropped what it could not queue), the origin moves on by that time, and silence of that
/// length goes in at that place. Everything the server kept is handed on once, in order, except frames it
/// counted beyond the time that passed (an output that renders again what it had rendered, after it stood
/// still): they would push everything after them late, so they are skipped.
///
/// Only a question asked after a frame arrived places that frame, and a move of the origin is trusted
/// once answers over confirmWindow agree on it; answers between may come from a server whose devices
/// catch up unevenly. Where in the frames such a move lies: after those that arrived too early to follow
/// it, and, when our own thread stood still for so long that the server's queue overflowed, where the
/// thread went on (the server drops what it can no longer queue, the newest first).
///
/// Positions are the stream's frames since it was opened (a stream opened again after the server went
/// away counts from 0 again); host times are nanoseconds. The caller serialises every call.
class CaptureTimeline
{
public:
    /// An answer to a question about the stream's count.
    struct Answer
    {
        uint64_t askedAt = 0;
        uint64_t answeredAt = 0;
        /// When the count was current.
        uint64_t serverTime = 0;
        /// Frames the server had captured for the stream.
        int64_t written = 0;
        /// From a frame's capture to its count: the source's latency, less the output's when the source
        /// monitors an output (whose frames count before they are played).
        int64_t latency = 0;
    };

    /// What to hand on next: frames of the stream's audio, or of silence, or the stream's frames to skip.
    struct Step
    {
        bool silence = false;
        bool skip = false;
        int64_t frames = 0;
        /// Silence: its host time. Audio: the host time of position 0 that places its frames.
        double origin = 0;
        /// Audio: the stream's position of its first frame.
        int64_t from = 0;

        uint64_t hostTimeAt(int64_t offset, double rate) const;
    };

    /// Audio the server did not keep while we recorded, in host time.
    struct Loss
    {
        uint64_t from = 0;
        uint64_t to = 0;
    };

    /// A move of the origin smaller than this is jitter or drift, not a gap.
    static constexpr double gapNanoseconds = 30e6;
    /// A move of the origin to an earlier time, by more than this and the drift since the last answer that
    /// agreed with what is placed, means the server counted more than the time that passed; less is jitter or drift.
    static constexpr double repeatNanoseconds = 10e6;
    /// Answers over this long confirm a move of the origin (once it stopped coming back).
    static constexpr uint64_t confirmWindowNanoseconds = 200'000'000;
    /// Silence for time nothing is captured stays this far behind what the answers show, so that audio
    /// captured right after them still has its place.
    static constexpr double idleMarginNanoseconds = 100e6;
    /// After the server stood still, silence waits this long for what it catches up on.
    static constexpr uint64_t serverCatchUpNanoseconds = 1'000'000'000;
    /// An answer this late while our thread ran means the server stood still.
    static constexpr uint64_t serverStallNanoseconds = 250'000'000;
    /// Our thread stood still when it runs again this late.
    static constexpr uint64_t threadStallNanoseconds = 300'000'000;
    /// While no audio comes, the count is asked after this often.
    static constexpr uint64_t idleQuestionNanoseconds = 100'000'000;

    /// rate: the stream's frames per second.
    explicit CaptureTimeline(double rate);

    /// A stream opened now, for which the server queues queueLimit frames at most: its first frame's place
    /// is measured from now, so that a source that delivers nothing at first still gives a timeline that
    /// follows the clock from the start.
    void start(uint64_t now, int64_t queueLimit);
    /// The server went away: what was not handed on is gone with the stream; until it is opened again,
    /// silence follows the clock.
    void lost(uint64_t now);
    /// The stream was opened again after lost(); the time between is measured by its first answers.
    void reopened(uint64_t now, int64_t queueLimit);

    /// Our thread runs now; a long time since the last call means it stood still.
    void ran(uint64_t now);
    /// At now, the stream held audio up to position end (handed on or not).
    void arrived(int64_t end, uint64_t now);
    /// Whether a question should be asked now.
    bool wantsQuestion(uint64_t now) const;
    /// A question was asked now; it covers the audio that has arrived.
    void asked(uint64_t now);
    void answered(const Answer &answer);
    /// The question asked last will not be answered; what it covered waits for the next.
    void unanswered(uint64_t now);
    /// The stop took effect now: one more question is asked (the final one), whose count is what the stop
    /// keeps.
    void stopping(uint64_t now);
    /// The final answer's count, once it came: the stream's audio up to it is the visit's.
    std::optional<int64_t> finalCount() const;
    /// Ends the timeline: what has arrived up to the final count is placed with what is known, and when
    /// the final answer says the count stood still before it, silence follows up to it. Without a final
    /// answer (the server did not answer), silence follows up to the stop instead, told lost when the
    /// server was there to answer (serverAway false).
    void finish(uint64_t now, bool serverAway);

    bool hasStep() const { return m_stepCount > 0; }
    const Step &step() const { return m_steps[m_firstStep]; }
    /// The first step's frames (all or some) were handed on.
    void handedOn(int64_t frames);
    std::optional<Loss> takeLoss();

    /// Frames of silence decided since start (for the log).
    int64_t silenceFrames() const { return m_silenceFrames; }
    /// Frames counted beyond the time that passed, skipped since start (for the log).
    int64_t skippedFrames() const { return m_skippedFrames; }
    double rate() const { return m_rate; }

private:
    struct Group
    {
        /// Audio up to this position had arrived when the question was asked.
        int64_t end = 0;
        /// The latest origin the audio's arrival allows: none of it was captured after it arrived.
        double bound = 0;
        uint64_t askedAt = 0;
        bool answered = false;
        double origin = 0;
        uint64_t serverTime = 0;
        int64_t written = 0;
        int64_t latency = 0;
    };
    struct Stall
    {
        uint64_t from = 0;
        uint64_t to = 0;
        /// Audio had arrived up to here when the thread stood still.
        int64_t arrived = 0;
    };

    static constexpr int groupCapacity = 64;
    static constexpr int stepCapacity = 256;

    Group &group(int index) { return m_groups[(m_firstGroup + index) % groupCapacity]; }
    const Group &group(int index) const { return m_groups[(m_firstGroup + index) % groupCapacity]; }
    void popGroup();
    /// Decides what the answers allow, in order, for at most so many groups; finishing: without waiting for
    /// confirmation.
    void decide(bool finishing, int most = groupCapacity);
    /// The origin that answers after group index confirm, or none while they are too few; earlier: a move
    /// to an earlier origin, which holds only as far as every answer over the window shows it.
    std::optional<double> confirmed(int index, bool finishing, bool earlier = false) const;
    struct GapPlace
    {
        /// The first position captured after the gap.
        int64_t position = 0;
        /// The server dropped what it could not queue while our thread stood still.
        bool overflow = false;
    };
    /// How far the answer to group may place its audio earlier than what is placed, as jitter or drift.
    double repeatAllowance(const Group &group) const;
    /// Where a gap that the answer to group shows lies.
    GapPlace gapPosition(const Group &group, double origin);
    /// Places the arrived audio up to end after what is placed, at the reference; merge: into the audio
    /// placed last whatever its reference (when finishing).
    void place(int64_t end, bool merge = false);
    /// Silence of nanoseconds at the end of what is placed; moves the reference by what went in.
    void silence(double nanoseconds, bool told);
    /// Skips at most so many of the stream's frames after what is placed, of those that arrived by end;
    /// moves the reference back by what it skipped.
    void skip(int64_t frames, int64_t end);
    bool pushStep(const Step &step);
    double positionNanoseconds(int64_t position) const { return double(position) * 1e9 / m_rate; }
    /// Host time just after what is placed.
    double end() const { return m_reference + positionNanoseconds(m_decided); }

    const double m_rate;
    int64_t m_queueLimit = 0;

    /// The stream's position 0 on this timeline's count (a reopened stream continues it).
    int64_t m_offset = 0;
    int64_t m_arrived = 0;
    int64_t m_decided = 0;
    int64_t m_handed = 0;
    /// Origin of what is placed: position p lies at m_reference + p / rate.
    double m_reference = 0;
    /// Silence stands at the end that no gap measured (the start, an idle spell, an outage): audio after
    /// it goes exactly where its origin says, however little later.
    bool m_exact = true;
    bool m_away = false;
    bool m_started = false;

    uint64_t m_lastRun = 0;
    std::optional<Stall> m_stall;
    /// When the count was current for the last answer that placed audio in agreement with what is placed.
    uint64_t m_agreedAt = 0;
    /// Until then, the server may still catch up on time it stood still for.
    uint64_t m_catchingUpUntil = 0;
    /// The server stood still since the last audio placed without a gap: a gap found now is audio lost.
    bool m_serverStood = false;
    /// Where the count stood while the server stood still.
    int64_t m_stoodAt = 0;
    /// A gap found before it is reached: at position, this long (less than 0: frames to skip).
    std::optional<std::pair<int64_t, double>> m_plannedGap;

    /// Arrival bound of audio that no question covers yet.
    double m_openBound = 0;
    bool m_openHasAudio = false;
    bool m_asking = false;
    uint64_t m_lastAskedAt = 0;
    bool m_stopping = false;
    uint64_t m_stoppedAt = 0;
    bool m_finalAsked = false;
    std::optional<Answer> m_finalAnswer;

    Group m_groups[groupCapacity];
    int m_firstGroup = 0;
    int m_groupCount = 0;
    Step m_steps[stepCapacity];
    int m_firstStep = 0;
    int m_stepCount = 0;
    std::optional<Loss> m_loss;
    int64_t m_silenceFrames = 0;
    int64_t m_skippedFrames = 0;
};

} // namespace velmora
