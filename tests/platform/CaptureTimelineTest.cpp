#include "Platform/CaptureTimeline.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

using velmora::CaptureTimeline;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr double rate = 48000;

struct Span
{
    uint64_t from = 0;
    uint64_t to = 0;
    bool contains(uint64_t t) const { return t >= from && t < to; }
};

/// A sound server capturing one source for one record stream, and the stream's thread reading it and
/// asking for the server's count, simulated a millisecond at a time.
struct World
{
    // What happens.
    std::vector<Span> threadStalls; ///< our thread stands still
    std::vector<Span> serverStalls; ///< the server stands still
    std::vector<Span> idle; ///< the device captures nothing (an idle output's monitor)
    /// A server that stood still catches up on the time (an output it renders itself); otherwise what
    /// its device captured meanwhile is lost.
    bool serverCatchesUp = true;
    /// Once it has caught up after standing still, the server counts this many frames again (an output
    /// rendering again what it had rendered, through its monitor).
    int64_t countedTwice = 0;
    /// Frames the device captures per nominal frame.
    double deviceSpeed = 1.0;
    /// After our thread stood still, the backlog reaches us at most this many times faster than real time.
    double backlogSpeed = 1000;
    /// The latency the server reports, and once in so many answers, this much less.
    uint64_t latency = 5 * ms;
    int outlierEvery = 0;
    uint64_t outlier = 100 * ms;
    int64_t queueLimit = int64_t(rate * 24);
    /// A server that stood still catches up at most this many times faster than real time.
    double catchUpSpeed = 1000;
    /// A loaded machine: our thread wakes up to this much late, the server answers up to this much late,
    /// and the latency it reports jitters by up to this much (all random, from a fixed seed).
    uint64_t wakeJitter = 0;
    uint64_t answerJitter = 0;
    uint64_t latencyJitter = 0;
    /// After our thread stood still, its timer asks before it reads what came meanwhile.
    bool asksBeforeReading = false;
    uint64_t start = 1000 * ms;
    uint64_t stop = 11000 * ms;

    // What the simulation finds.
    /// Frames the server counted: stream positions [position, position + count) are the device's frames
    /// from device on.
    struct Frames
    {
        int64_t position = 0;
        int64_t count = 0;
        int64_t device = 0;
    };
    std::vector<Frames> pushed;
    /// The device's frame count at each millisecond.
    std::vector<std::pair<double, uint64_t>> deviceLog;
    /// Captured, then lost: the device overran, or the stream's queue was full.
    std::vector<Span> dropped;
    struct Piece
    {
        bool silence = false;
        bool skip = false;
        int64_t from = 0; ///< audio: stream position
        int64_t frames = 0;
        uint64_t hostTime = 0;
    };
    std::vector<Piece> file;
    std::vector<CaptureTimeline::Loss> told;
    uint64_t stoppedAt = 0;
    /// What the server had counted when the stop took effect, and when it said so.
    int64_t kept = 0;
    uint64_t finalAt = 0;

    bool during(const std::vector<Span> &spans, uint64_t t) const
    {
        return std::any_of(spans.begin(), spans.end(), [t](const Span &s) { return s.contains(t); });
    }
    void drop(uint64_t t)
    {
        if (!dropped.empty() && dropped.back().to + ms >= t)
            dropped.back().to = t;
        else
            dropped.push_back({ t - ms, t });
    }

    void run()
    {
        CaptureTimeline timeline(rate);
        timeline.start(start, queueLimit);
        double device = 0; // frames the device has captured
        int64_t handled = 0; // device frames the server has counted or dropped
        int64_t written = 0; // the server's count
        int64_t sent = 0; // what reached the stream
        std::optional<uint64_t> question; // asked at
        std::optional<CaptureTimeline::Answer> answer;
        std::mt19937 random(46);
        const auto jitter = [&random](uint64_t most) {
            return most ? uint64_t(std::uniform_int_distribution<uint64_t>(0, most)(random)) : 0;
        };
        int answers = 0;
        uint64_t nextWake = start;
        bool stopping = false;
        bool justResumed = false;
        bool stoodStill = false;
        int64_t twice = countedTwice;
        uint64_t questionDelay = 0;

        const auto handOn = [&] {
            while (timeline.hasStep()) {
                const CaptureTimeline::Step step = timeline.step();
                if (!step.silence) {
                    EXPECT_LE(step.from + step.frames, sent) << "audio handed on before it arrived";
                }
                file.push_back({ step.silence, step.skip, step.from, step.frames, step.hostTimeAt(0, rate) });
                timeline.handedOn(step.frames);
            }
            while (const auto loss = timeline.takeLoss())
                told.push_back(*loss);
        };
        const auto ask = [&](uint64_t t) {
            timeline.asked(t);
            question = t;
        };

        for (uint64_t t = start; t < stop + 20'000 * ms; t += ms) {
            const bool serverRuns = !during(serverStalls, t);
            const bool threadRuns = !during(threadStalls, t);
            stoodStill = stoodStill || !serverRuns;
            if (!during(idle, t))
                device += rate * deviceSpeed / 1000;
            deviceLog.emplace_back(device, t);
            if (!serverRuns && !serverCatchesUp && int64_t(device) > handled) {
                // The device overran while the server stood still: that audio is gone.
                handled = int64_t(device);
                drop(t);
            }
            // The server counts what was captured a latency ago, as far as the stream's queue allows.
            if (serverRuns) {
                // A frame counts a latency after it was captured.
                const uint64_t countedUpTo = t - std::min(t - start, latency);
                const int64_t due = int64_t(deviceLog[size_t((countedUpTo - start) / ms)].first) - handled;
                const int64_t room = std::max<int64_t>(0, queueLimit - (written - sent));
                const int64_t counted
                    = std::clamp<int64_t>(std::min<int64_t>(due, int64_t(rate * catchUpSpeed / 1000)), 0, room);
                if (counted > 0) {
                    pushed.push_back({ written, counted, handled });
                    written += counted;
                }
                if (due > room && counted == room) {
                    drop(t);
                    handled += due - counted;
                }
                handled += counted;
                if (stoodStill && twice > 0 && due <= counted) {
                    pushed.push_back({ written, twice, handled - twice });
                    written += twice;
                    twice = 0;
                }
                if (question && !answer && t >= *question + questionDelay) {
                    answer.emplace();
                    answer->askedAt = *question;
                    answer->serverTime = t;
                    answer->written = written;
                    ++answers;
                    answer->latency = int64_t(latency)
                        - (outlierEvery && answers % outlierEvery == 0 ? int64_t(outlier) : 0)
                        + int64_t(jitter(2 * latencyJitter)) - int64_t(latencyJitter);
                }
            }
            if (!threadRuns) {
                justResumed = true;
                continue;
            }
            if (t >= stop && !stopping) {
                // The stop takes effect while our thread runs, and asks once more, after it.
                stopping = true;
                stoppedAt = t;
                timeline.stopping(t);
                if (!question && timeline.wantsQuestion(t))
                    ask(t);
            }
            // The stream's thread: every 20 ms it reads what reached it, takes in answers and asks.
            if (t >= nextWake) {
                nextWake = t + 20 * ms + jitter(wakeJitter);
                const auto takeAnswer = [&] {
                    if (answer && answer->serverTime <= t) {
                        answer->answeredAt = t;
                        timeline.answered(*answer);
                        if (stopping && !finalAt && timeline.finalCount())
                            finalAt = answer->serverTime;
                        answer.reset();
                        question.reset();
                    }
                };
                const auto askIfDue = [&] {
                    timeline.ran(t);
                    if (!question && timeline.wantsQuestion(t)) {
                        ask(t);
                        questionDelay = jitter(answerJitter);
                    }
                };
                const auto read = [&] {
                    const int64_t allowed = int64_t((backlogSpeed + 1) * rate / 50);
                    if (serverRuns && sent < written) {
                        sent = std::min(written, sent + allowed);
                        timeline.arrived(sent, t);
                    }
                };
                // After standing still, the thread's timer may run before it reads what came meanwhile.
                if (asksBeforeReading && justResumed) {
                    takeAnswer();
                    askIfDue();
                    read();
                } else {
                    read();
                    takeAnswer();
                    askIfDue();
                }
                handOn();
                justResumed = false;
            }
            // The stop waits for the answer and for the audio it counts, then ends the timeline.
            const std::optional<int64_t> finalCount = timeline.finalCount();
            // A server that does not answer the stop is given two seconds.
            if (stopping && ((finalCount && sent >= *finalCount) || t > stoppedAt + 2000 * ms)) {
                kept = finalCount ? std::min(sent, *finalCount) : sent;
                timeline.finish(t, false);
                handOn();
                return;
            }
        }
        ADD_FAILURE() << "the stop never ended";
    }

    // Reading the result.
    int64_t fileFrames() const
    {
        int64_t frames = 0;
        for (const Piece &piece : file)
            frames += piece.skip ? 0 : piece.frames;
        return frames;
    }
    double silenceSeconds() const
    {
        int64_t frames = 0;
        for (const Piece &piece : file)
            if (piece.silence)
                frames += piece.frames;
        return double(frames) / rate;
    }
    double toldSeconds() const
    {
        double seconds = 0;
        for (const auto &loss : told)
            seconds += double(loss.to - loss.from) / 1e9;
        return seconds;
    }
    double droppedSeconds() const
    {
        double seconds = 0;
        for (const Span &span : dropped)
            seconds += double(span.to - span.from) / 1e9;
        return seconds;
    }
    /// When each stream position was captured.
    uint64_t capturedAt(int64_t position) const
    {
        auto block = std::upper_bound(
            pushed.begin(), pushed.end(), position, [](int64_t p, const Frames &f) { return p < f.position; });
        --block;
        const double frame = double(block->device + (position - block->position));
        auto after = std::upper_bound(deviceLog.begin(), deviceLog.end(), frame,
            [](double f, const std::pair<double, uint64_t> &entry) { return f < entry.first; });
        if (after == deviceLog.begin())
            return after->second;
        const auto before = after - 1;
        return before->second + uint64_t((frame - before->first) / (after->first - before->first) * double(ms));
    }
    /// How far from its capture time each audio frame lies in the file (whose frame 0 is at the start),
    /// least and most, in seconds; and whether every position is in the file once, in order. Frames counted
    /// twice look like any others: the few counted after them and before the answer that showed them are
    /// skipped in their stead, so the frames just before a skip are not judged.
    struct Placement
    {
        double earliest = 1e9;
        double latest = -1e9;
        bool inOrder = true;
        int64_t audioFrames = 0;
        int64_t skipped = 0;
    };
    bool beforeSkip(int64_t position) const
    {
        return std::any_of(file.begin(), file.end(), [position](const Piece &piece) {
            return piece.skip && position < piece.from && position + int64_t(rate * 0.025) >= piece.from;
        });
    }
    Placement placement() const
    {
        Placement found;
        int64_t fileIndex = 0;
        int64_t expected = 0;
        for (const Piece &piece : file) {
            if (piece.skip) {
                found.inOrder = found.inOrder && piece.from == expected;
                expected = piece.from + piece.frames;
                found.skipped += piece.frames;
                continue;
            }
            if (!piece.silence) {
                found.inOrder = found.inOrder && piece.from == expected;
                expected = piece.from + piece.frames;
                found.audioFrames += piece.frames;
                for (int64_t i = 0; i < piece.frames; i += 480) {
                    if (beforeSkip(piece.from + i))
                        continue;
                    const double inFile = double(start) / 1e9 + double(fileIndex + i) / rate;
                    const double offset = inFile - double(capturedAt(piece.from + i)) / 1e9;
                    found.earliest = std::min(found.earliest, offset);
                    found.latest = std::max(found.latest, offset);
                }
            }
            fileIndex += piece.frames;
        }
        return found;
    }
    /// How far the stamps handed on lie from when their audio was captured, at most, in seconds.
    double stampError() const
    {
        double worst = 0;
        for (const Piece &piece : file)
            if (!piece.silence && !piece.skip)
                worst = std::max(worst, std::abs(double(piece.hostTime) - double(capturedAt(piece.from))) / 1e9);
        return worst;
    }
    /// How much longer the stamps span than the file's frames last at the device's rate, in seconds: what
    /// throws a mixer's measure of the rate off.
    double stampSpanError() const
    {
        const double from = double(file.front().hostTime);
        const double to = double(file.back().hostTime) + double(file.back().frames) * 1e9 / rate;
        return (to - from) / 1e9 - double(fileFrames()) / (rate * deviceSpeed);
    }
    bool stampsRise() const
    {
        uint64_t last = 0;
        for (const Piece &piece : file) {
            if (piece.skip)
                continue;
            if (piece.hostTime + 40 * ms < last)
                return false;
            last = std::max(last, piece.hostTime);
        }
        return true;
    }
};

struct Case
{
    std::string name;
    World world;
    double silence; ///< seconds of silence expected in the file, besides the start
    double told; ///< seconds told lost
    /// The device's clock runs apart from the host's: the file follows the device, the stamps the host.
    bool drifting = false;
    /// Seconds the server itself lost, when not what is told (a stop it could not answer).
    std::optional<double> dropped = std::nullopt;
};

uint64_t at(double seconds)
{
    return uint64_t(std::llround(seconds * 1e9));
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    const auto add = [&](std::string name, World world, double silence, double told, bool drifting = false) {
        all.push_back({ std::move(name), std::move(world), silence, told, drifting });
    };
    add("a steady source", World {}, 0, 0);
    for (const double stall : { 1.5, 5.0, 15.0 }) {
        World fast;
        fast.threadStalls = { { at(3), at(3 + stall) } };
        add("our thread stood still " + std::to_string(stall) + " s, the backlog at once", fast, 0, 0);
        World slow = fast;
        slow.backlogSpeed = 1.5;
        slow.stop = at(6 + stall * 3);
        add("our thread stood still " + std::to_string(stall) + " s, the backlog slowly", slow, 0, 0);
    }
    World many;
    many.stop = at(40);
    many.asksBeforeReading = true;
    for (double s = 2; s < 38; s += 1.5)
        many.threadStalls.push_back({ at(s), at(s + 0.3 + std::fmod(s, 0.5)) });
    add("many short stalls of our thread", many, 0, 0);
    World waking;
    waking.idle = { { at(0), at(4) } };
    add("an idle output's monitor wakes", waking, 3.0, 0);
    World resting;
    resting.idle = { { at(3), at(5.5) } };
    add("an output rests in the middle", resting, 2.5, 0);
    World stopsIdle;
    stopsIdle.idle = { { at(8), at(20) } };
    add("an output rests until the stop", stopsIdle, 3.0, 0);
    World catchesUp;
    catchesUp.serverStalls = { { at(3), at(5) }, { at(7), at(9.5) } };
    add("the server stands still and catches up", catchesUp, 0, 0);
    World longCatchUp;
    longCatchUp.serverStalls = { { at(3), at(18) } };
    longCatchUp.stop = at(24);
    add("the server stands still 15 s and catches up", longCatchUp, 0, 0);
    for (const auto &[stall, again] : { std::pair { 2.0, 0.02 }, std::pair { 15.0, 0.5 } }) {
        World twice;
        twice.serverStalls = { { at(3), at(3 + stall) } };
        twice.countedTwice = int64_t(rate * again);
        twice.stop = at(10 + stall);
        add("the server stands still " + std::to_string(stall) + " s and counts some again", twice, 0, 0);
    }
    World overruns;
    overruns.serverStalls = { { at(3), at(5) } };
    overruns.serverCatchesUp = false;
    add("the server stands still and its device overruns", overruns, 2.0, 2.0);
    World both;
    both.serverStalls = { { at(3), at(11) } };
    both.threadStalls = { { at(3), at(11) } };
    both.stop = at(15);
    add("the server and our thread stand still together", both, 0, 0);
    World overflow;
    overflow.threadStalls = { { at(3), at(33) } };
    overflow.stop = at(40);
    add("our thread stood still longer than the server queues", overflow, 6.0, 6.0);
    overflow.asksBeforeReading = true;
    add("our thread stood still longer than the server queues and asks before it reads", overflow, 6.0, 6.0);
    World stopInStall;
    stopInStall.threadStalls = { { at(3), at(11) } };
    stopInStall.stop = at(7);
    add("the stop comes while our thread stands still", stopInStall, 0, 0);
    World stopAfterStall;
    stopAfterStall.threadStalls = { { at(3), at(11) } };
    stopAfterStall.backlogSpeed = 2;
    stopAfterStall.stop = at(12.5);
    add("the stop comes while a backlog still arrives", stopAfterStall, 0, 0);
    World outliers;
    outliers.outlierEvery = 7;
    add("the server misreports its latency now and then", outliers, 0, 0);
    World slowCatchUp;
    slowCatchUp.serverStalls = { { at(3), at(5) } };
    slowCatchUp.catchUpSpeed = 3;
    add("the server stands still and catches up slowly", slowCatchUp, 0, 0);
    World stopInServerStall;
    stopInServerStall.serverStalls = { { at(8), at(30) } };
    all.push_back({ "the stop comes while the server stands still", stopInServerStall, 3.0, 3.0, false, 0.0 });
    World loaded;
    loaded.stop = at(60);
    loaded.wakeJitter = 150 * ms;
    loaded.answerJitter = 60 * ms;
    loaded.latencyJitter = 3 * ms;
    loaded.outlierEvery = 23;
    loaded.threadStalls = { { at(10), at(10.7) }, { at(30), at(31.5) } };
    add("a loaded machine", loaded, 0, 0);
    for (const double speed : { 0.998, 1.002 }) {
        World drifting;
        drifting.deviceSpeed = speed;
        drifting.stop = at(60);
        drifting.threadStalls = { { at(20), at(25) } };
        add(std::string("a device clock ") + (speed < 1 ? "slightly slow" : "slightly fast"), drifting, 0, 0, true);
    }
    return all;
}

class CaptureTimelineTest : public ::testing::TestWithParam<Case>
{
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

TEST_P(CaptureTimelineTest, EverySecondCapturedLandsOnceAtItsPlace)
{
    World world = GetParam().world;
    world.run();
    const World::Placement placed = world.placement();
    EXPECT_TRUE(placed.inOrder);
    // Everything the server kept is in the file once, but for what it counted twice.
    EXPECT_EQ(placed.audioFrames + placed.skipped, world.kept);
    EXPECT_NEAR(double(placed.skipped), double(world.countedTwice), rate * 0.002);
    if (GetParam().drifting) {
        // The file follows the device's clock, which the mixer measures; the stamps follow the host's.
        EXPECT_LT(world.stampError(), 0.020);
    } else {
        // Every frame lies where the first does, and that is where it was captured.
        EXPECT_LT(placed.latest - placed.earliest, 0.020);
        EXPECT_NEAR(placed.earliest, 0.0, 0.020);
        // The file follows the clock up to the stop, or to the final answer taken after it.
        const double seconds = double(world.fileFrames()) / rate;
        EXPECT_GT(seconds, double(world.stoppedAt - world.start) / 1e9 - 0.03);
        EXPECT_LT(seconds, double(std::max(world.stoppedAt, world.finalAt) - world.start) / 1e9 + 0.03);
    }
    // Silence stands only for time nothing was captured or kept; what the server lost is told.
    EXPECT_NEAR(world.silenceSeconds(), GetParam().silence, 0.03);
    EXPECT_NEAR(world.toldSeconds(), GetParam().told, 0.03);
    EXPECT_NEAR(world.droppedSeconds(), GetParam().dropped.value_or(GetParam().told), 0.03);
    EXPECT_TRUE(world.stampsRise());
    // What the mixer measures from the stamps is the device's own rate.
    EXPECT_NEAR(world.stampSpanError(), 0.0, 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CaptureTimelineTest, ::testing::ValuesIn(cases()), [](const ::testing::TestParamInfo<Case> &info) {
        std::string name;
        for (const char c : info.param.name)
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

} // namespace
