#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace velmora {

/// Where each frame of a record stream belongs on the host clock, decided from the audio server's own
/// count of the frames it captured for the stream, never from when they reach us.
///
/// Each answer pairs the count (the stream's write index) with the server's time and the latency from a
/// frame's capture to its count. While the device captures without a break, count against time is a line;
/// its slope is the device's clock, fitted through when each answer places position 0, and the file
/// follows that line (the stamps handed on come from it, so the rate a mixer measures from them is the
/// device's). A break shows as the count leaving its line and holding at a new level over a stretch of
/// answers: one answer, late or with a misreported latency, decides nothing. A count behind is time
/// nothing was captured or kept (silence of that length at that place); a count ahead is frames counted
/// twice (only those go); a count that moved while where position 0 lies did not is an output that renders
/// nearer to, or further ahead of, when it plays (nothing goes in or out).
///
/// Whether a count behind the line lost audio depends on the device: a capture device that stood still
/// lost what it would have captured; an output's monitor that stood still had nothing to give. Audio the
/// server could not queue (its queue for the stream was full) is lost for either.
///
/// Positions are the stream's frames since it was opened (a stream opened again after the server went
/// away counts from 0 again); host times are nanoseconds. The caller serialises every call.
class CaptureTimeline
{
public:
    struct Answer
    {
        uint64_t askedAt = 0;
        uint64_t answeredAt = 0;
        /// When the count was current.
        uint64_t serverTime = 0;
        /// Frames the server had captured for the stream.
        int64_t written = 0;
        /// Frames the server had handed on to the stream; less than 0 when not known.
        int64_t read = -1;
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
        /// Audio and skips: the stream's position of the first frame.
        int64_t from = 0;
        /// Audio and silence: the file's frame of the first frame (see hostTimeOf).
        int64_t file = 0;
    };

    /// Audio the device captured that is not in the file, in host time.
    struct Loss
    {
        uint64_t from = 0;
        uint64_t to = 0;
    };

    /// A move of the count against the clock smaller than this is a busy server's noise (it counts a few
    /// milliseconds late, or early by what an output renders ahead); more is a gap or frames counted twice.
    static constexpr double breakNanoseconds = 10e6;
    /// Where position 0 lies, taken over a window of answers, holds within a millisecond or two even on a
    /// busy machine; a move of more is the output's or the server's (an output that skips a block), which the
    /// device's clock must not take up as a slope.
    static constexpr double capturedStepNanoseconds = 3e6;
    /// A new level holds once the answers over this long agree on it, half against half: a busy server's
    /// count runs late for a few tenths of a second at most, and a server catching up moves it all along.
    static constexpr double settleNanoseconds = 500e6;
    /// A busy server answers within this (measured: a loaded machine's answers take up to about 40 ms); an
    /// answer later than that shows it stood still meanwhile.
    static constexpr double busyAnswerNanoseconds = 50e6;
    /// The device's clock is fitted through one point per this long of answers: enough answers (tens) that a
    /// window's lower quarter and middle hold against late counts, and points often enough to follow a clock.
    static constexpr double fitWindowNanoseconds = 1e9;
    /// How far a device's clock may run from its nominal rate before enough answers measure it: sound cards
    /// and virtual devices run within a few hundred parts per million.
    static constexpr double driftShare = 2e-3;
    /// While nothing arrives, the count is asked after this often: idle silence then follows within a
    /// fraction of its margin, at a question per tenth of a second.
    static constexpr uint64_t idleQuestionNanoseconds = 100'000'000;
    /// Our thread runs at least that often: three times as late, it stood still.
    static constexpr uint64_t threadStallNanoseconds = 3 * idleQuestionNanoseconds;
    /// Silence for a count that stands still stays this far behind it: a busy server that was only late
    /// catches up within it, into its own place.
    static constexpr double idleMarginNanoseconds = settleNanoseconds / 2;
    /// A queue this close to its limit could not take the server's next blocks (each well under a
    /// twentieth of any queue it keeps): it dropped them.
    static constexpr double overflowShare = 0.95;

    /// rate: the stream's nominal frames per second.
    explicit CaptureTimeline(double rate);

    /// A stream opened now, for which the server queues queueLimit frames at most; monitor: it records an
    /// output (a count standing still then lost nothing). The file begins now, or with the first frame
    /// when that was captured earlier.
    void start(uint64_t now, int64_t queueLimit, bool monitor);
    /// The server went away: what was not handed on is gone with the stream, and until it is opened again
    /// silence follows the clock. Returns the host time from which audio is missing.
    uint64_t lost(uint64_t now);
    /// The stream was opened again after lost(); the time between is measured by its first answers.
    void reopened(uint64_t now, int64_t queueLimit);
    /// The device was suspended now, or the stream moved to another one: it captures nothing, and loses
    /// nothing, until the count goes on.
    void deviceChanged(uint64_t now);

    /// Our thread runs now.
    void ran(uint64_t now);
    /// At now, the stream held audio up to position end (handed on or not).
    void arrived(int64_t end, uint64_t now);
    /// Whether a question should be asked now.
    bool wantsQuestion(uint64_t now) const;
    void asked(uint64_t now);
    void answered(const Answer &answer);
    /// The question asked last will not be answered.
    void unanswered(uint64_t now);
    /// The stop took effect at: what was captured up to then is the visit's.
    void stopping(uint64_t at);
    /// Once the answers since the stop tell it: the count up to which the stream's audio is the visit's.
    std::optional<int64_t> finalCount() const;
    /// Ends the timeline at the stop: what is known places what has arrived up to the final count, and
    /// silence follows up to the stop; without a final count (the server did not answer), that silence is
    /// told lost unless the server was away (serverAway), which is told on its own.
    void finish(uint64_t now, bool serverAway);

    /// The next step, as far as it was captured by the time our thread last ran: an output's frames count
    /// before they play, and none played after the stop may reach the file first.
    bool hasStep() const { return m_steps.count > 0 && step().frames > 0; }
    Step step() const;
    /// The first step's frames (all or some) were handed on.
    void handedOn(int64_t frames);
    std::optional<Loss> takeLoss();
    /// When the file's frame was captured: on the line through the device's clock as it is known now.
    uint64_t hostTimeOf(int64_t file) const;
    /// The device's rate as the answers measure it, in frames per second of the host clock.
    double deviceRate() const;

private:
    /// One answer as the rule keeps it: times relative to the start, in nanoseconds.
    struct Point
    {
        double serverTime = 0;
        double askedAt = 0;
        /// serverTime less the count at the nominal rate: constant while the device keeps its clock.
        double level = 0;
        /// When position 0 was captured, by this answer's latency.
        double captured = 0;
        int64_t count = 0;
        /// The server's queue for the stream was full: it dropped what it counted from there on.
        bool full = false;
        double deviation = 0;
        /// The server answered later than a busy server does: it stood still meanwhile, and its count is
        /// where it stood, before it caught up on anything.
        bool late() const { return serverTime - askedAt >= busyAnswerNanoseconds; }
        /// When what it counted was captured, by its own latency.
        double countCaptured() const { return serverTime - level + captured; }
    };
    /// The last items, in order, with room for N: a push beyond drops the first.
    template<typename T, int N> struct Ring
    {
        T items[N] {};
        int first = 0, count = 0;
        T &operator[](int index) { return items[((first + index) % N + N) % N]; }
        const T &operator[](int index) const { return items[((first + index) % N + N) % N]; }
        void push(const T &item)
        {
            if (count == N)
                drop(1);
            (*this)[count++] = item;
        }
        void drop(int items) { first = (first + items) % N, count -= items; }
    };
    /// Points of a stretch of a line.
    struct Sums
    {
        double n = 0, t = 0, y = 0, tt = 0, ty = 0, yy = 0;
        void add(double x, double v);
        double sxx() const { return n > 0 ? tt - t * t / n : 0; }
        double sxy() const { return n > 0 ? ty - t * y / n : 0; }
        double syy() const { return n > 0 ? yy - y * y / n : 0; }
        /// The level at x along slope; none before the first point.
        std::optional<double> at(double x, double slope) const;
    };
    /// A line fitted through one point per window: one slope through every stretch, each at its own level.
    struct Fit
    {
        Sums closed; ///< within-stretch sums of the stretches that ended
        int closedStretches = 0;
        Sums stretch;
        double last = 0; ///< when the last point was taken
        void add(double t, double y)
        {
            stretch.add(t, y);
            last = t;
        }
        void breakStretch();
        /// The slope, and how far it may be off (four standard errors); none while too few points.
        std::optional<std::pair<double, double>> slope() const;
    };

    // Room for a window of answers (asked at most every 10 ms), for those kept off the line over a few
    // settling times, for the steps a burst of decisions makes, and for the latencies of the last answers.
    static constexpr int windowCapacity = 64;
    static constexpr int recentCapacity = 128;
    static constexpr int stepCapacity = 256;
    static constexpr int latencyCapacity = 16;
    static constexpr int lossCapacity = 8;

    Point pointOf(const Answer &answer) const;
    /// The count's line at serverTime; none before a stretch of answers set it.
    std::optional<double> lineAt(double serverTime) const;
    /// How far the device's clock runs from the nominal rate (the slope of level against server time).
    double slope() const;
    /// How far the line may have moved from the truth by serverTime, for want of a better fit.
    double allowance(double serverTime) const;
    /// How far the device's clock may run from the fitted slope, as a share.
    double drift() const;
    /// On the line, an answer's count is placed; off it, the answer waits for a new level.
    void consider(Point point);
    void online(const Point &point);
    void setLastOnline(const Point &point);
    void keepRecent(const Point &point);
    const Point &recent(int index) const;
    /// Settles what the answers off the line show, when they do; finishing: with what is known.
    void settle(bool finishing);
    void settleFirst(bool finishing);
    void settleLevel(bool finishing);
    /// The kept answers up to index through lie at level off the line: a gap, frames counted twice, or
    /// nothing beyond a busy server's delays; what they counted is placed so.
    void resolve(double level, int through, bool finishing);
    /// How far when the kept answers up to index through place position 0 moved from where the answers on
    /// the line placed it (onlineCaptured); none without answers to tell.
    std::optional<double> capturedMoved(int through) const;
    std::optional<double> onlineCaptured() const;
    /// When the last answer that counted no further than what is placed had counted it: what was counted
    /// beyond it was captured later.
    double unreachedSince() const;
    /// The level the kept answers up to through show since the latest that came late (a server that stood
    /// still went on); none without one; orStill: that one's own when none after it show one.
    std::optional<double> levelSinceStill(int through, bool orStill) const;
    /// The level of the kept answers after first up to through that counted on, and on again after them;
    /// none without at least least such answers.
    std::optional<double> movedLevel(int first, int through, int least) const;
    /// The level of the last run of kept answers up to through that counted on, below the count below,
    /// where three in a row kept the device's pace.
    std::optional<double> pacedLevel(int through, int64_t below) const;
    /// Whether the kept answers over the settling time from windowStart agree, half against half, on level
    /// (the later half's); after: the index of the first answer beyond it.
    bool agree(double windowStart, double &level, int &after) const;
    /// The level a run of answers holds: a busy server's late counts do not move it.
    static double levelOf(const Point *points[], int count);
    /// Silence for a count that stood still, when it has long enough; onLine: what it counted lies on it.
    void idle(const Point &newest, bool onLine);
    void idleUntil(double until);
    /// Places the stream's positions up to end, none before an answer that had not counted it.
    void placeAfterAnswers(int64_t end);
    /// Starts a new stretch of the count's line at level (at serverTime); captureBroke: where position 0
    /// was captured moved too (a gap, frames counted twice, a new stream), not only the latency.
    void newStretch(double serverTime, double level, bool captureBroke);
    /// The stream's positions up to end, right after what is placed.
    void place(int64_t end);
    /// Silence at the end of the file; told: as lost audio.
    void silence(int64_t frames, bool told);
    void silenceUntil(double until, bool told);
    void skip(int64_t frames);
    /// What was decided beyond the file's frame end leaves the file.
    void truncate(int64_t end);
    void append(const Step &step);
    /// Positions captured up to the stop; all while not stopping.
    int64_t stopLimit() const;
    void tell(const Loss &loss);
    double frameNanoseconds() const { return 1e9 / deviceRate(); }
    /// When the file's frame was captured, relative, and the file's frame at a relative time.
    double fileTime(double file) const { return m_pinnedTime + (file - double(m_pinnedFile)) * frameNanoseconds(); }
    double fileAt(double time) const { return double(m_pinnedFile) + (time - m_pinnedTime) / frameNanoseconds(); }
    bool deviceChangedSince(double serverTime) const;
    /// Host time (relative) at which position was captured, on the line.
    double capturedAt(int64_t position, double level, double serverTime) const;

    double m_rate;
    int64_t m_queueLimit = 0;
    bool m_monitor = false;
    bool m_started = false;
    bool m_away = false;
    uint64_t m_epoch = 0;

    // The file: its frame m_pinnedFile lies at m_pinnedTime, each frame after it a device frame later. The
    // pin moves to the first frame not stamped yet whenever the device's clock is measured again.
    int64_t m_pinnedFile = 0;
    double m_pinnedTime = 0;
    bool m_originFixed = false;
    int64_t m_stamped = 0;
    int64_t m_filed = 0;
    /// Positions placed or skipped, on this timeline's own count (a reopened stream continues it).
    int64_t m_decided = 0;
    /// This timeline's count of the stream's position 0.
    int64_t m_offset = 0;
    int64_t m_arrived = 0;
    bool m_arrivedSinceAsked = false;

    /// The count's level against the server's time, its current stretch along the device's clock: where a
    /// break shows. Its points are each window's lower quarter, which a busy server's late counts do not move.
    Sums m_count;
    /// When position 0 was captured, by each answer's latency, against the server's time: the device's
    /// clock, which the stamps follow. A busy server's late count comes with as much more latency, and an
    /// output that renders nearer to or further ahead of when it plays moves both; its points are each
    /// window's middle, which a misreported latency does not move.
    Fit m_captured;
    /// How far the last window's point lay off it.
    double m_capturedMoved = 0;
    /// The level that set the count's current stretch, until its first fit point.
    bool m_anchored = false;
    double m_anchorTime = 0;
    double m_anchorLevel = 0;
    double m_window[windowCapacity] {};
    double m_windowCaptured[windowCapacity] {};
    double m_windowTime = 0;
    double m_windowStart = 0;
    int m_windowCount = 0;
    /// From the count's line to when frames were captured: taken over the stream's first answers that agree,
    /// and moved as far as an output's render-ahead moves.
    std::optional<double> m_latency;
    double m_lastOnline = 0;
    int64_t m_lastOnlineCount = 0;
    double m_lastOnlineCaptured = 0;
    double m_onlineCaptured[latencyCapacity] {};
    int m_onlineCapturedNext = 0;
    int m_onlineCapturedCount = 0;

    // Answers off the line, waiting for a level to settle.
    bool m_off = false;
    Ring<Point, recentCapacity> m_recent;
    /// Silence handed on while the count stood still, and since when it stands.
    int64_t m_idleFrames = 0;
    int64_t m_stoodCount = -1;
    double m_stoodSince = 0;
    double m_lastServerTime = 0;
    std::optional<double> m_deviceChangedAt;

    bool m_asking = false;
    uint64_t m_lastAskedAt = 0;
    uint64_t m_lastRun = 0;
    /// What had arrived when our thread last stood still, and when it went on.
    struct ThreadStood
    {
        bool seen = false;
        int64_t arrived = 0;
        double wentOn = 0;
    } m_threadStood;
    bool m_stopping = false;
    bool m_finishing = false;
    double m_stopAt = 0;
    std::optional<int64_t> m_final;

    Ring<Step, stepCapacity> m_steps;
    Ring<Loss, lossCapacity> m_losses;
};

} // namespace velmora
