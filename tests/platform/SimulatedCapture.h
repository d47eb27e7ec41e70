#pragma once

#include "Platform/CaptureTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

/// A sound server capturing one device for one record stream, and the stream's thread reading it, asking
/// for the server's count and handing on what a CaptureTimeline decides, simulated a millisecond at a time.
/// What it hands on is then read back as a mixer would: from the first stamp, at the rate the stamps give.
struct SimulatedCapture
{
    static constexpr uint64_t ms = 1'000'000;
    static constexpr double rate = 48000;

    struct Span
    {
        uint64_t from = 0;
        uint64_t to = 0;
        bool contains(uint64_t t) const { return t >= from && t < to; }
        double seconds() const { return double(to - from) / 1e9; }
    };

    // What happens.
    bool monitor = true;
    std::vector<Span> threadStalls; ///< our thread stands still
    std::vector<Span> serverStalls; ///< the server stands still
    std::vector<Span> serverAway; ///< the server is gone
    std::vector<Span> idle; ///< the device captures nothing (an idle output)
    std::vector<Span> suspended; ///< the device is suspended
    /// After standing still, the server catches up on what its device captured meanwhile; otherwise the
    /// device overran: it kept what it captured for deviceKeeps seconds, and lost the rest of that time.
    bool serverCatchesUp = true;
    double deviceKeeps = 0;
    /// A server that stood still catches up at most this many times faster than real time, and then counts
    /// this many frames again.
    double catchUpSpeed = 1000;
    int64_t countedTwice = 0;
    /// Device frames per nominal frame; from speedChangeAt on (when set), speedAfter.
    double deviceSpeed = 1.0;
    uint64_t speedChangeAt = 0;
    double speedAfter = 1.0;
    /// After our thread stood still, a backlog reaches us at most this many times faster than real time.
    double backlogSpeed = 250;
    int64_t queueLimit = int64_t(rate * 24);
    /// From a frame's capture to its count (negative for a monitor, whose frames count before they play).
    int64_t latency = -4 * int64_t(ms);
    /// A busy server: each millisecond, with this chance, its count stands still for up to countLag (the
    /// latency it reports includes the time it has stood); the latency it reports jitters by up to latencyJitter, one
    /// answer in outlierEvery reports it outlier more, and from latencyStepAt on it reports latencyStep more.
    double lagChance = 0;
    uint64_t countLag = 0;
    uint64_t latencyJitter = 0;
    int outlierEvery = 0;
    int64_t outlier = 25 * int64_t(ms);
    uint64_t latencyStepAt = 0;
    int64_t latencyStep = 0;
    /// From renderAheadAt on, over renderAheadFor, an output comes to render renderAhead less far ahead of
    /// when it plays: its count, and the latency it reports, move by as much.
    uint64_t renderAheadAt = 0;
    int64_t renderAhead = 0;
    uint64_t renderAheadFor = 0;
    /// At blockAt, an output renders block ahead at once: its count jumps that far and stands still while it
    /// plays it, and the latency it reports counts down meanwhile.
    uint64_t blockAt = 0;
    uint64_t block = 0;
    /// Our thread wakes up to this much late; the server answers up to this much late.
    uint64_t wakeJitter = 0;
    uint64_t answerJitter = 0;
    uint64_t start = 1000 * ms;
    uint64_t stop = 11000 * ms;
    unsigned seed = 52;

    // What it finds.
    struct Piece
    {
        bool silence = false;
        bool skip = false;
        int64_t from = 0; ///< audio, skip: the timeline's position
        int64_t frames = 0;
        uint64_t stamp = 0;
        /// The timeline's own stamp, before the stream keeps stamps from running backwards.
        uint64_t rawStamp = 0;
    };
    /// An answer the server gave: its stream, count, time and the latency it reported; behind: it stood still
    /// after it was asked, or is still catching up on what its device kept meanwhile, and its count shows
    /// nothing of when what it counts next was captured.
    struct Given
    {
        size_t stream = 0;
        int64_t written = 0;
        uint64_t serverTime = 0;
        int64_t latency = 0;
        bool behind = false;
    };
    std::vector<Given> given;
    std::vector<Piece> file;
    std::vector<Span> told;
    /// Where a device that overran stopped keeping what it captured, and where it went on: the counts place
    /// the frames right beside them only within a busy server's noise.
    std::vector<uint64_t> seams;
    /// When the stream was down: from the server going away until it was opened again, or the stop.
    std::vector<Span> down;
    uint64_t stoppedAt = 0;
    bool finished = false;

    /// Nanoseconds the device captured in [from, to).
    double active(uint64_t from, uint64_t to) const
    {
        if (to <= from)
            return 0;
        double nanoseconds = double(to - from);
        for (const Span &span : quiet)
            if (span.to > from && span.from < to)
                nanoseconds -= double(std::min(to, span.to) - std::max(span.from, from));
        return nanoseconds;
    }
    /// Whole frames the device captured up to t.
    double deviceFrames(uint64_t t) const
    {
        if (t <= start)
            return 0;
        if (!speedChangeAt || t <= speedChangeAt)
            return std::floor(active(start, t) * rate * deviceSpeed / 1e9);
        return std::floor(
            (active(start, speedChangeAt) * deviceSpeed + active(speedChangeAt, t) * speedAfter) * rate / 1e9);
    }
    /// When the device captured its frame (counting from 0).
    uint64_t capturedAt(double frame) const
    {
        uint64_t low = start, high = stop + 600'000 * ms;
        while (high - low > 1000) {
            const uint64_t middle = low + (high - low) / 2;
            (deviceFrames(middle) > frame ? high : low) = middle;
        }
        return low;
    }
    static bool during(const std::vector<Span> &spans, uint64_t t)
    {
        return std::any_of(spans.begin(), spans.end(), [t](const Span &s) { return s.contains(t); });
    }

    /// One stream's blocks of counted frames: stream positions [position, position + count) are the device's
    /// frames from device on.
    struct Block
    {
        int64_t position = 0;
        int64_t count = 0;
        double device = 0;
    };
    struct Stream
    {
        std::vector<Block> blocks;
        /// The timeline's position of the stream's position 0, once known.
        std::optional<int64_t> offset;
        /// Stream positions counted while the server's queue overflowed.
        std::vector<std::pair<int64_t, int64_t>> amongDrops;
    };
    bool amongDrops(int64_t timelinePosition) const
    {
        for (const Stream &stream : streams)
            for (const auto &[from, to] : stream.amongDrops)
                if (stream.offset && timelinePosition >= *stream.offset + from
                    && timelinePosition <= *stream.offset + to)
                    return true;
        return false;
    }
    std::vector<Stream> streams;

    uint64_t captureOf(int64_t timelinePosition) const
    {
        for (auto stream = streams.rbegin(); stream != streams.rend(); ++stream) {
            if (!stream->offset || timelinePosition < *stream->offset)
                continue;
            const int64_t position = timelinePosition - *stream->offset;
            auto block = std::upper_bound(stream->blocks.begin(), stream->blocks.end(), position,
                [](int64_t p, const Block &b) { return p < b.position; });
            if (block == stream->blocks.begin())
                break;
            --block;
            return capturedAt(block->device + double(position - block->position));
        }
        ADD_FAILURE() << "position " << timelinePosition << " was never counted";
        return 0;
    }

    /// When the device captures nothing: idle or suspended, the spans joined.
    std::vector<Span> quiet;

    static std::vector<Span> joined(std::vector<Span> spans)
    {
        std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.from < b.from; });
        for (size_t i = 1; i < spans.size();) {
            if (spans[i].from <= spans[i - 1].to) {
                spans[i - 1].to = std::max(spans[i - 1].to, spans[i].to);
                spans.erase(spans.begin() + long(i));
            } else {
                ++i;
            }
        }
        return spans;
    }

    void run()
    {
        quiet = idle;
        quiet.insert(quiet.end(), suspended.begin(), suspended.end());
        quiet = joined(quiet);
        CaptureTimeline timeline(rate);
        std::mt19937 random(seed);
        const auto jitter = [&random](uint64_t most) {
            return most ? uint64_t(std::uniform_int_distribution<uint64_t>(0, most)(random)) : 0;
        };
        const auto chance
            = [&random](double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random) < p; };

        // The server's side of the current stream.
        double handled = 0; // device frames counted or dropped
        int64_t written = 0;
        int64_t sent = 0; // what the server handed on: into the socket
        int64_t received = 0; // what reached the stream
        bool stoodStill = false;
        bool overran = false;
        uint64_t stoodFrom = 0;
        // While catching up after its device overran: up to what it kept, and from where it went on.
        bool keeping = false;
        double keptUntil = 0, lostUntil = 0;
        bool dropping = false;
        int64_t twice = countedTwice;
        uint64_t lagFrom = 0, lagUntil = 0;
        bool asking = false;
        uint64_t askedAt = 0;
        uint64_t answerAt = 0;
        std::optional<CaptureTimeline::Answer> answer;
        int answers = 0;
        bool streamUp = true;
        bool lostSeen = false;
        uint64_t reopenAt = 0;
        size_t awayTold = 0;
        // Our thread.
        uint64_t nextWake = start;
        bool resumed = false;
        size_t suspendedIndex = 0;
        // What the socket between the server and the stream holds.
        const int64_t socket = int64_t(rate / 4);
        bool stopping = false;
        uint64_t lastStamp = 0;
        bool serverRanBefore = true;

        streams.push_back({});
        handled = deviceFrames(start);
        timeline.start(start, queueLimit, monitor);

        const auto openStream = [&](uint64_t t) {
            streams.push_back({});
            handled = deviceFrames(t);
            written = sent = received = 0;
            asking = false;
            answer.reset();
        };
        const auto handOn = [&](uint64_t t) {
            while (timeline.hasStep()) {
                const CaptureTimeline::Step step = timeline.step();
                Stream &stream = streams.back();
                int64_t frames = std::min<int64_t>(step.frames, 4096);
                if (!step.silence) {
                    if (!stream.offset)
                        stream.offset = step.from;
                    const int64_t available = *stream.offset + received - step.from;
                    if (!streamUp || available <= 0)
                        break;
                    frames = std::min(frames, available);
                }
                Piece piece { step.silence, step.skip, step.from, frames, 0, 0 };
                if (!step.skip) {
                    piece.rawStamp = timeline.hostTimeOf(step.file);
                    lastStamp = std::max(lastStamp, piece.rawStamp);
                    piece.stamp = lastStamp;
                }
                file.push_back(piece);
                timeline.handedOn(frames);
            }
            while (const auto loss = timeline.takeLoss())
                told.push_back({ loss->from, loss->to });
            (void)t;
        };

        for (uint64_t t = start; t < stop + 60'000 * ms; t += ms) {
            const bool away = during(serverAway, t);
            const bool serverRuns = !away && !during(serverStalls, t);
            const bool threadRuns = !during(threadStalls, t);
            const bool serverRan = std::exchange(serverRanBefore, serverRuns);

            if (away && streamUp) {
                streamUp = false;
                down.push_back({ t, 0 });
            }
            if (!serverRuns && !away && !stoodStill) {
                stoodStill = true;
                stoodFrom = t;
            }
            if (serverRuns && streamUp) {
                if (stoodStill && !overran && !serverCatchesUp) {
                    // The device overran: it kept its first deviceKeeps seconds of the time the server stood
                    // still, and stopped until the server went on.
                    overran = true;
                    keeping = true;
                    keptUntil = deviceFrames(stoodFrom + uint64_t(deviceKeeps * 1e9));
                    lostUntil = deviceFrames(t);
                    seams.push_back(stoodFrom + uint64_t(deviceKeeps * 1e9));
                    seams.push_back(t);
                }
                if (keeping && handled >= keptUntil) {
                    handled = std::max(handled, lostUntil);
                    keeping = false;
                }
                if (t >= lagUntil && chance(lagChance)) {
                    // A lag that follows the last at once goes on standing from where that one stood.
                    if (t >= lagUntil + ms)
                        lagFrom = t;
                    lagUntil = t + jitter(countLag);
                }
                const bool lagging = t < lagUntil;
                const double nearer = !renderAheadAt || t < renderAheadAt ? 0
                    : t >= renderAheadAt + renderAheadFor                 ? 1
                                                          : double(t - renderAheadAt) / double(renderAheadFor);
                int64_t counting = latency + int64_t(nearer * double(renderAhead));
                if (blockAt && t >= blockAt && t < blockAt + block)
                    counting -= int64_t(blockAt + block - t);
                // backlog: frames the device kept that the server has not counted yet, which the latency it
                // reports includes.
                const auto answerWaiting = [&](double backlog) {
                    if (!asking || answer || t < answerAt)
                        return;
                    if (std::exchange(dropping, false))
                        streams.back().amongDrops.back().second = written;
                    answer.emplace();
                    answer->askedAt = askedAt;
                    answer->serverTime = t;
                    answer->written = written;
                    answer->read = sent;
                    ++answers;
                    int64_t reported = counting + (lagging ? int64_t(t - lagFrom) : 0);
                    reported += int64_t(jitter(2 * latencyJitter)) - int64_t(latencyJitter);
                    if (outlierEvery && answers % outlierEvery == 0)
                        reported += outlier;
                    if (latencyStepAt && t >= latencyStepAt)
                        reported += latencyStep;
                    reported += int64_t(std::max(0.0, backlog) * 1e9 / rate);
                    answer->latency = reported;
                    given.push_back({ streams.size() - 1, answer->written, t, reported, stoodStill });
                };
                // A server that stood still answers the question that waited before it counts anything.
                if (stoodStill && !serverRan)
                    answerWaiting(
                        (keeping ? keptUntil
                                 : deviceFrames(uint64_t(std::max(double(start), double(t) - double(counting)))))
                        - handled);
                const double reached = deviceFrames(uint64_t(std::max(double(start), double(t) - double(counting))));
                const double due
                    = lagging ? 0 : std::floor((keeping ? std::min(reached, keptUntil) : reached) - handled);
                const double room = double(std::max<int64_t>(0, queueLimit - (written - sent)));
                const double most = stoodStill ? rate * catchUpSpeed / 1000 : 1e12;
                const double count = std::floor(std::clamp(std::min(due, most), 0.0, room));
                if (count > 0) {
                    streams.back().blocks.push_back({ written, int64_t(count), handled });
                    written += int64_t(count);
                    handled += count;
                }
                if (std::min(due, most) > room + 1) {
                    // The queue is full: the server drops what it cannot queue. What it counts between
                    // drops, as room comes, and until it answers again, lies among them: no count tells where.
                    handled += std::min(due, most) - room;
                    if (!dropping)
                        streams.back().amongDrops.push_back({ written, written });
                    dropping = true;
                }
                if (stoodStill && !lagging && due <= most && !keeping) {
                    stoodStill = overran = false;
                    if (twice > 0) {
                        streams.back().blocks.push_back({ written, twice, handled - double(twice) });
                        written += twice;
                        twice = 0;
                    }
                }
                answerWaiting(0);
            }
            if (streamUp && serverRuns)
                sent = std::min(written, received + socket);
            if (!threadRuns) {
                resumed = true;
                continue;
            }
            // The library takes in what the socket holds all along, a backlog at most so fast.
            if (streamUp && received < sent)
                received = std::min<int64_t>(sent, received + int64_t((backlogSpeed + 1) * rate / 1000));
            if (suspendedIndex < suspended.size() && t >= suspended[suspendedIndex].from) {
                timeline.deviceChanged(t);
                ++suspendedIndex;
            }
            if (t >= stop && !stopping) {
                stopping = true;
                stoppedAt = t;
                timeline.stopping(t);
            }
            if (t < nextWake)
                continue;
            nextWake = t + 20 * ms + jitter(wakeJitter);

            if (!streamUp && !lostSeen) {
                const uint64_t missingFrom = timeline.lost(t);
                awayTold = told.size();
                told.push_back({ missingFrom, 0 });
                lostSeen = true;
            }
            if (lostSeen && serverRuns && !stopping) {
                if (!reopenAt)
                    reopenAt = t + 250 * ms;
                if (t >= reopenAt) {
                    told[awayTold].to = t;
                    down.back().to = t;
                    openStream(t);
                    streamUp = true;
                    lostSeen = false;
                    reopenAt = 0;
                    timeline.reopened(t, queueLimit);
                }
            }
            if (streamUp)
                timeline.arrived(received, t);
            if (answer && answer->serverTime <= t) {
                answer->answeredAt = t;
                timeline.answered(*answer);
                answer.reset();
                asking = false;
            }
            timeline.ran(t);
            if (streamUp && !asking && timeline.wantsQuestion(t)) {
                timeline.asked(t);
                asking = true;
                askedAt = t;
                // Asked as our thread goes on, before the server hands on its backlog.
                answerAt = resumed ? t : t + jitter(answerJitter);
            }
            resumed = false;
            handOn(t);
            if (stopping) {
                const std::optional<int64_t> final = timeline.finalCount();
                if ((final && received >= *final) || t > stoppedAt + 2000 * ms) {
                    timeline.finish(t, !streamUp);
                    handOn(t);
                    if (lostSeen)
                        told[awayTold].to = stoppedAt;
                    if (!down.empty() && down.back().to == 0)
                        down.back().to = stoppedAt;
                    finished = true;
                    return;
                }
            }
        }
        ADD_FAILURE() << "the stop never ended";
    }

    /// A sequence of what may happen, from a seed.
    static SimulatedCapture generated(unsigned seed)
    {
        std::mt19937 random(seed);
        const auto between
            = [&random](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
        const auto chance = [&random](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
        const auto at = [](double seconds) { return uint64_t(std::llround(seconds * 1e9)); };
        SimulatedCapture world;
        world.seed = seed;
        world.monitor = chance(0.5);
        world.latency = world.monitor ? -int64_t(between(0, 8) * double(ms)) : int64_t(between(0, 20) * double(ms));
        world.deviceSpeed = 1 + between(-5e-4, 5e-4);
        world.stop = at(between(12, 40));
        const auto someSpan = [&](double shortest, double longest) {
            const double from = between(1.5, double(world.stop) / 1e9 + 2);
            return Span { at(from), at(from + between(shortest, longest)) };
        };
        for (int i = int(between(0, 4)); i > 0; --i)
            world.threadStalls.push_back(someSpan(0.05, 8));
        for (int i = int(between(0, 3)); i > 0; --i)
            world.serverStalls.push_back(someSpan(0.05, 5));
        if (world.monitor) {
            for (int i = int(between(0, 3)); i > 0; --i)
                world.idle.push_back(someSpan(0.2, 6));
        } else {
            world.serverCatchesUp = chance(0.5);
            world.deviceKeeps = chance(0.5) ? between(0, 0.5) : 0;
        }
        if (chance(0.2)) {
            // An output idle while the server is away looks like audio lost: nothing counted it.
            const Span away = someSpan(0.5, 4);
            world.serverAway.push_back(away);
            world.idle.erase(std::remove_if(world.idle.begin(), world.idle.end(),
                                 [&](const Span &idle) {
                                     return idle.from < away.to + 2000 * ms && idle.to > away.from - 2000 * ms;
                                 }),
                world.idle.end());
            // A stream opened again finds its place over its first answers: a stall before them leaves it
            // none to tell a gap from.
            world.serverStalls.erase(
                std::remove_if(world.serverStalls.begin(), world.serverStalls.end(),
                    [&](const Span &stall) { return stall.to > away.from && stall.from < away.to + 2000 * ms; }),
                world.serverStalls.end());
        }
        if (chance(0.5)) {
            world.wakeJitter = 100 * ms;
            world.answerJitter = 40 * ms;
            world.latencyJitter = 3 * ms;
            world.lagChance = 0.001;
            world.countLag = 150 * ms;
            world.outlierEvery = 29;
        }
        return world;
    }
    /// Our thread stood still from before the server did until after its device overran, or our thread or
    /// the server all the while an output was idle: nothing shows where in what the server counted the gap
    /// lies.
    bool gapUnplaceable() const
    {
        std::vector<Span> stalls = threadStalls;
        const std::vector<Span> threads = joined(threadStalls);
        stalls.insert(stalls.end(), serverStalls.begin(), serverStalls.end());
        stalls = joined(stalls);
        const auto unseen = [&](const Span &gap, bool whole) {
            return std::any_of(stalls.begin(), stalls.end(), [&](const Span &thread) {
                return thread.from < gap.from + 300 * ms && thread.to > gap.from
                    && (!whole || thread.to + 300 * ms > gap.to);
            });
        };
        // Nor where an output that played between idle spells for less than two answers' time lies, or while
        // our thread or the server stood still all the while.
        const std::vector<Span> quietSpans = joined(idle);
        for (size_t i = 1; i < quietSpans.size(); ++i)
            if (quietSpans[i].from < quietSpans[i - 1].to + 250 * ms
                || std::any_of(stalls.begin(), stalls.end(), [&](const Span &stall) {
                       return stall.from < quietSpans[i - 1].to + 300 * ms && stall.to + 300 * ms > quietSpans[i].from;
                   }))
                return true;
        // Nor where an idle spell that ended unseen lies, when no answer came between its end and the stop.
        const auto endsUnseen = [&](const Span &span) {
            return std::any_of(stalls.begin(), stalls.end(), [&](const Span &stall) {
                return stall.from < span.to + 300 * ms && stall.to > span.to && stall.to + 1000 * ms > stop;
            });
        };
        return std::any_of(idle.begin(), idle.end(), [&](const Span &span) {
            return unseen(span, true) || endsUnseen(span);
        }) || (!serverCatchesUp && std::any_of(serverStalls.begin(), serverStalls.end(), [&](const Span &server) {
            return std::any_of(threads.begin(), threads.end(),
                [&](const Span &thread) { return thread.from < server.from + 300 * ms && thread.to > server.from; });
        }));
    }
    std::string describe() const
    {
        std::string text = "seed " + std::to_string(seed) + (monitor ? " monitor" : " microphone")
            + (serverCatchesUp ? "" : " overruns") + " keeps " + std::to_string(deviceKeeps) + " speed "
            + std::to_string(deviceSpeed) + " latency " + std::to_string(double(latency) / 1e6) + " ms, stop "
            + std::to_string(double(stop) / 1e9) + (lagChance > 0 ? " loaded" : "");
        const auto list = [&](const char *name, const std::vector<Span> &spans) {
            for (const Span &span : spans)
                text += std::string(", ") + name + " " + std::to_string(double(span.from) / 1e9) + "-"
                    + std::to_string(double(span.to) / 1e9);
        };
        list("thread", threadStalls);
        list("server", serverStalls);
        list("away", serverAway);
        list("idle", idle);
        return text;
    }

    // Reading the result as the mixer does.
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
            frames += piece.silence ? piece.frames : 0;
        return double(frames) / rate;
    }
    /// What the device captured up to the stop that is not in the file.
    double lostSeconds() const
    {
        int64_t audio = 0;
        for (const Piece &piece : file)
            audio += !piece.silence && !piece.skip ? piece.frames : 0;
        return std::max(0.0, deviceFrames(stoppedAt) - double(audio - std::max<int64_t>(0, countedTwice - skipped())))
            / (rate * deviceSpeed);
    }
    /// Time the output was idle while the server stood still or the stream was down, or since the last answer
    /// before, or while our thread stood still: nothing counted it, or nothing showed the count, so nothing
    /// shows that no audio was lost then.
    double unseenIdleSeconds() const
    {
        double seconds = 0;
        for (const Span &quietSpan : idle)
            for (const auto *spans : { &serverStalls, &down, &threadStalls })
                for (const Span &span : *spans) {
                    const uint64_t from = std::max({ quietSpan.from, span.from - 250 * ms, start });
                    const uint64_t to = std::min({ quietSpan.to, span.to, stoppedAt });
                    seconds += to > from ? double(to - from) / 1e9 : 0;
                }
        return seconds;
    }
    double toldSeconds() const
    {
        double seconds = 0;
        for (const Span &span : told)
            seconds += span.to > span.from ? span.seconds() : 0;
        return seconds;
    }
    /// Frames skipped that were captured before the stop (those after it are not the visit's).
    int64_t skipped() const
    {
        int64_t frames = 0;
        for (const Piece &piece : file) {
            if (!piece.skip || captureOf(piece.from) >= stoppedAt)
                continue;
            const double before = double(stoppedAt - captureOf(piece.from)) * rate / 1e9;
            frames += std::min(piece.frames, int64_t(std::ceil(before)));
        }
        return frames;
    }
    /// The first stamp, and the rate the stamps give: the span between the first and the last stamp holds
    /// every frame but the last block's.
    uint64_t firstStamp() const
    {
        for (const Piece &piece : file)
            if (!piece.skip)
                return piece.stamp;
        return 0;
    }
    double measuredRate() const
    {
        const Piece *last = nullptr;
        for (const Piece &piece : file)
            if (!piece.skip)
                last = &piece;
        if (!last || last->stamp <= firstStamp())
            return rate;
        return double(fileFrames() - last->frames) * 1e9 / double(last->stamp - firstStamp());
    }
    /// Where the mixer puts each audio frame, less when it was captured, least and most, in seconds; and
    /// whether every position is handed on once, in order. The frames just before frames counted twice
    /// look like any others and are skipped in their stead, so they are not judged.
    struct Placement
    {
        double earliest = 1e9;
        double latest = -1e9;
        double last = 0;
        bool inOrder = true;
        int64_t positions = 0;
        /// The least by which audio lands after the earliest it can have been captured by an answer that
        /// showed the count had not reached it yet, in seconds (negative: before it).
        double afterAnswers = 1e9;
        /// The most by which audio in the file was captured after the stop, in seconds.
        double afterStop = -1e9;
    };
    /// Each stream's answers as counts, each with the earliest a frame beyond it can have been captured: after
    /// the time of an answer whose count had not reached it, less the latency that answer reported.
    std::vector<std::vector<std::pair<int64_t, double>>> earliestCaptures() const
    {
        std::vector<std::vector<std::pair<int64_t, double>>> bounds(streams.size());
        for (const Given &answer : given) {
            if (answer.behind)
                continue;
            auto &bound = bounds[answer.stream];
            const double earliest = double(answer.serverTime) - double(answer.latency);
            bound.push_back({ answer.written, std::max(earliest, bound.empty() ? 0.0 : bound.back().second) });
        }
        return bounds;
    }
    double earliestCapture(
        const std::vector<std::vector<std::pair<int64_t, double>>> &bounds, int64_t timelinePosition) const
    {
        for (size_t index = streams.size(); index-- > 0;) {
            const Stream &stream = streams[index];
            if (!stream.offset || timelinePosition < *stream.offset)
                continue;
            const auto &bound = bounds[index];
            auto after = std::upper_bound(bound.begin(), bound.end(), timelinePosition - *stream.offset,
                [](int64_t p, const std::pair<int64_t, double> &b) { return p < b.first; });
            return after == bound.begin() ? 0 : std::prev(after)->second;
        }
        return 0;
    }
    Placement placement() const
    {
        Placement found;
        const double measured = measuredRate();
        const double first = double(firstStamp());
        const auto bounds = earliestCaptures();
        std::vector<int64_t> skips;
        for (const Piece &piece : file)
            if (piece.skip && captureOf(piece.from) < stoppedAt)
                skips.push_back(piece.from);
        int64_t fileIndex = 0;
        std::optional<int64_t> expected;
        for (const Piece &piece : file) {
            if (!piece.silence) {
                found.inOrder = found.inOrder && (!expected || piece.from == *expected || piece.from > *expected);
                // Positions the stream never handed on stand only where the server went away between.
                expected = piece.from + piece.frames;
                found.positions += piece.frames;
            }
            if (!piece.silence && !piece.skip) {
                for (int64_t i = 0; i < piece.frames;
                     i = i + 480 < piece.frames ? i + 480 : std::max(i + 1, piece.frames - 1)) {
                    const int64_t position = piece.from + i;
                    const bool nearSkip = std::any_of(skips.begin(), skips.end(),
                        [&](int64_t at) { return position < at && position + int64_t(rate * 0.030) >= at; });
                    if (nearSkip || amongDrops(position))
                        continue;
                    const double placed = first + double(fileIndex + i) * 1e9 / measured;
                    const double captured = double(captureOf(position));
                    const bool nearSeam = std::any_of(seams.begin(), seams.end(),
                        [&](uint64_t seam) { return std::abs(captured - double(seam)) < 10e6; });
                    const double offset = (placed - captured) / 1e9;
                    found.afterAnswers
                        = std::min(found.afterAnswers, (placed - earliestCapture(bounds, position)) / 1e9);
                    found.afterStop = std::max(found.afterStop, (captured - double(stoppedAt)) / 1e9);
                    if (nearSeam)
                        continue;
                    found.earliest = std::min(found.earliest, offset);
                    found.latest = std::max(found.latest, offset);
                    found.last = offset;
                }
            }
            if (!piece.skip)
                fileIndex += piece.frames;
        }
        return found;
    }
    /// Where the file ends, by its stamps, less the stop, in seconds.
    double endError() const
    {
        const double end = double(firstStamp()) + double(fileFrames()) * 1e9 / measuredRate();
        return (end - double(stoppedAt)) / 1e9;
    }
    bool stampsRise() const
    {
        uint64_t last = 0;
        for (const Piece &piece : file) {
            if (piece.skip)
                continue;
            if (piece.rawStamp < last)
                return false;
            last = piece.rawStamp;
        }
        return true;
    }
};

} // namespace velmora::test
