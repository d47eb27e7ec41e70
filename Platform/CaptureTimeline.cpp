#include "Platform/CaptureTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

namespace {

constexpr double unbounded = std::numeric_limits<double>::infinity();
/// A monitored output's frames count a moment before they are played, and arrival is measured when our
/// thread gets to them: an origin may exceed the arrival bound by this much before it contradicts it.
constexpr double arrivalSlackNanoseconds = 50e6;
/// How much of each answer's origin the stamps take: answers jitter by milliseconds, a device's clock drifts
/// by a millisecond a second at most.
constexpr double followShare = 0.05;
/// How far a device's clock drifts from the host's, at most.
constexpr double driftShare = 1e-3;
/// A backlog this close to the server's limit means the server dropped what it could not queue.
constexpr double overflowShare = 0.95;

} // namespace

uint64_t CaptureTimeline::Step::hostTimeAt(int64_t offset, double rate) const
{
    const double at = silence ? origin + double(offset) * 1e9 / rate : origin + double(from + offset) * 1e9 / rate;
    return at > 0 ? uint64_t(std::llround(at)) : 0;
}

CaptureTimeline::CaptureTimeline(double rate)
    : m_rate(rate)
{
}

void CaptureTimeline::start(uint64_t now, int64_t queueLimit)
{
    m_queueLimit = queueLimit;
    m_offset = m_arrived = m_decided = m_handed = 0;
    m_reference = double(now);
    m_exact = true;
    m_away = false;
    m_started = true;
    m_lastRun = now;
    m_stall.reset();
    m_catchingUpUntil = 0;
    m_serverStood = false;
    m_plannedGap.reset();
    m_openBound = unbounded;
    m_openHasAudio = false;
    m_asking = false;
    m_lastAskedAt = 0;
    m_stopping = m_finalAsked = false;
    m_stoppedAt = 0;
    m_finalAnswer.reset();
    m_firstGroup = m_groupCount = 0;
    m_firstStep = m_stepCount = 0;
    m_loss.reset();
    m_silenceFrames = 0;
    m_skippedFrames = 0;
    m_agreedAt = 0;
}

void CaptureTimeline::lost(uint64_t now)
{
    if (!m_started || m_away)
        return;
    // What arrived has no answer to place it any more: it keeps its length where it stands, and like what
    // was decided but not handed on, it is gone with the stream, so silence takes its place.
    place(m_arrived, true);
    int kept = 0;
    for (int i = 0; i < m_stepCount; ++i) {
        Step step = m_steps[(m_firstStep + i) % stepCapacity];
        if (step.skip)
            continue;
        if (!step.silence) {
            step.origin = double(step.hostTimeAt(0, m_rate));
            step.silence = true;
        }
        m_steps[(m_firstStep + kept++) % stepCapacity] = step;
    }
    m_stepCount = kept;
    m_firstGroup = m_groupCount = 0;
    m_openBound = unbounded;
    m_openHasAudio = false;
    m_asking = false;
    m_plannedGap.reset();
    m_away = true;
    m_exact = true;
    ran(now);
}

void CaptureTimeline::reopened(uint64_t now, int64_t queueLimit)
{
    ran(now);
    if (!m_away)
        return;
    m_queueLimit = queueLimit;
    m_away = false;
    m_offset = m_arrived = m_decided;
    m_exact = true;
    m_stall.reset();
    m_lastRun = now;
}

void CaptureTimeline::ran(uint64_t now)
{
    if (!m_started)
        return;
    if (now > m_lastRun + threadStallNanoseconds)
        m_stall = Stall { m_lastRun, now, m_arrived };
    m_lastRun = std::max(m_lastRun, now);
    if (m_away) {
        const double owed = double(now) - idleMarginNanoseconds - end();
        if (owed > gapNanoseconds)
            silence(owed, false);
    }
}

void CaptureTimeline::arrived(int64_t end, uint64_t now)
{
    ran(now);
    if (!m_started || m_away || m_offset + end <= m_arrived)
        return;
    m_arrived = m_offset + end;
    m_openBound = std::min(m_openBound, double(now) - positionNanoseconds(m_arrived));
    m_openHasAudio = true;
}

bool CaptureTimeline::wantsQuestion(uint64_t now) const
{
    if (!m_started || m_away || m_asking)
        return false;
    if (m_stopping)
        return !m_finalAsked;
    // Audio no answer places yet, or a move of the origin that more answers have to confirm.
    if (m_openHasAudio || m_groupCount > 0)
        return true;
    // Nothing comes: whether the count stands still.
    return now >= m_lastAskedAt + idleQuestionNanoseconds;
}

void CaptureTimeline::asked(uint64_t now)
{
    ran(now);
    if (!m_started || m_away || m_asking)
        return;
    // Answers that keep a move unconfirmed this long: the oldest audio goes with what is known.
    if (m_groupCount == groupCapacity)
        decide(true, 1);
    if (m_groupCount == groupCapacity)
        return;
    Group &added = group(m_groupCount++);
    added = Group {};
    added.end = m_arrived;
    added.bound = m_openHasAudio ? m_openBound : unbounded;
    added.askedAt = now;
    m_openBound = unbounded;
    m_openHasAudio = false;
    m_asking = true;
    m_lastAskedAt = now;
    m_finalAsked = m_stopping;
}

void CaptureTimeline::answered(const Answer &answer)
{
    ran(answer.answeredAt);
    if (!m_asking || m_groupCount == 0)
        return;
    m_asking = false;
    Group &last = group(m_groupCount - 1);
    last.answered = true;
    last.serverTime = answer.serverTime;
    last.written = m_offset + answer.written;
    last.latency = answer.latency;
    last.origin = double(answer.serverTime) - double(answer.latency) - positionNanoseconds(last.written);
    if (m_finalAsked)
        m_finalAnswer = answer;
    // A late answer while our thread ran: the server stood still meanwhile, and may still be catching up.
    const bool ourStall = m_stall && m_stall->to > answer.askedAt && m_stall->from < answer.answeredAt;
    if (answer.answeredAt > answer.askedAt + serverStallNanoseconds && !ourStall) {
        // What it had counted when it answered, it had counted before it stood still: a gap lies after it.
        if (!m_serverStood)
            m_stoodAt = last.written;
        m_serverStood = true;
        m_catchingUpUntil = answer.answeredAt + serverCatchUpNanoseconds;
    }
    decide(false);
}

void CaptureTimeline::unanswered(uint64_t now)
{
    ran(now);
    if (!m_asking || m_groupCount == 0)
        return;
    m_asking = false;
    const Group &last = group(m_groupCount - 1);
    const int64_t before = m_groupCount > 1 ? group(m_groupCount - 2).end : m_decided;
    if (last.end > before) {
        m_openHasAudio = true;
        m_openBound = std::min(m_openBound, last.bound);
    }
    --m_groupCount;
}

void CaptureTimeline::stopping(uint64_t now)
{
    ran(now);
    m_stopping = true;
    m_stoppedAt = now;
}

std::optional<int64_t> CaptureTimeline::finalCount() const
{
    if (!m_finalAnswer || m_away)
        return std::nullopt;
    return m_finalAnswer->written;
}

void CaptureTimeline::finish(uint64_t now, bool serverAway)
{
    ran(now);
    if (!m_started)
        return;
    const std::optional<Answer> &final = m_finalAnswer;
    const bool fresh = !m_away && final;
    // The stop keeps what was captured up to the final answer; what came after it is not the visit's.
    const int64_t counted = fresh ? m_offset + final->written : m_arrived;
    const int64_t limit = std::min(m_arrived, counted);
    if (m_openHasAudio && !m_asking && m_groupCount < groupCapacity) {
        Group &added = group(m_groupCount++);
        added = Group {};
        added.end = limit;
        added.bound = m_openBound;
        if (fresh) {
            added.answered = true;
            added.serverTime = final->serverTime;
            added.written = counted;
            added.origin = double(final->serverTime) - double(final->latency) - positionNanoseconds(counted);
        }
        m_openHasAudio = false;
    }
    for (int i = 0; i < m_groupCount; ++i)
        group(i).end = std::min(group(i).end, limit);
    decide(true);
    place(limit, true);
    m_firstGroup = m_groupCount = 0;
    m_asking = false;
    if (m_away) {
        silence(double(m_stopping ? m_stoppedAt : now) - end(), false);
    } else if (fresh) {
        // Counted but never reached us: missing. The count stood still before the answer (an idle
        // output): silence up to it.
        const double missing = positionNanoseconds(counted - m_decided);
        const double next = std::min(double(final->serverTime) - double(final->latency), double(final->serverTime));
        const double owed = next - end() - missing;
        if (owed > 0)
            silence(owed, false);
        if (missing > 0)
            silence(missing, true);
    } else {
        // No answer since the stop: the server stood still, and what it did not give us is missing.
        const double owed = double(m_stopping ? m_stoppedAt : now) - end();
        if (owed > gapNanoseconds)
            silence(owed, !serverAway);
    }
    m_started = false;
}

void CaptureTimeline::handedOn(int64_t frames)
{
    if (m_stepCount == 0 || frames <= 0)
        return;
    Step &first = m_steps[m_firstStep];
    frames = std::min(frames, first.frames);
    first.frames -= frames;
    if (first.silence) {
        first.origin += positionNanoseconds(frames);
    } else {
        first.from += frames;
        m_handed += frames;
    }
    if (first.frames == 0) {
        m_firstStep = (m_firstStep + 1) % stepCapacity;
        --m_stepCount;
    }
}

std::optional<CaptureTimeline::Loss> CaptureTimeline::takeLoss()
{
    return std::exchange(m_loss, std::nullopt);
}

void CaptureTimeline::popGroup()
{
    m_firstGroup = (m_firstGroup + 1) % groupCapacity;
    --m_groupCount;
}

std::optional<double> CaptureTimeline::confirmed(int index, bool finishing, bool earlier) const
{
    const Group &candidate = group(index);
    if (earlier) {
        // Only as far as every answer over the window shows: one answer may misreport the latency.
        double most = candidate.origin;
        for (int i = index + 1; i < m_groupCount; ++i) {
            const Group &later = group(i);
            if (!later.answered)
                break;
            most = std::max(most, later.origin);
            if (later.serverTime >= candidate.serverTime + confirmWindowNanoseconds)
                return most;
        }
        if (finishing)
            return most;
        return std::nullopt;
    }
    // The least origin that the answers after the candidate show, once it has held for the window: a
    // server catching up on time it stood still for brings the origin down bit by bit.
    double least = candidate.origin;
    uint64_t since = candidate.serverTime;
    for (int i = index + 1; i < m_groupCount; ++i) {
        const Group &later = group(i);
        if (!later.answered)
            break;
        if (later.origin < least - gapNanoseconds)
            since = later.serverTime;
        least = std::min(least, later.origin);
        if (later.serverTime >= since + confirmWindowNanoseconds)
            return least;
    }
    if (finishing)
        return least;
    return std::nullopt;
}

CaptureTimeline::GapPlace CaptureTimeline::gapPosition(const Group &group, double origin)
{
    GapPlace place { m_decided, false };
    if (m_serverStood)
        place.position = std::max(m_decided, m_stoodAt);
    if (!m_stall || m_stall->to > group.serverTime)
        return place;
    // Our thread stood still and the server queued for us what it captured meanwhile. When that backlog
    // reached the server's limit, the server dropped what it counted from then on, until the thread went
    // on and made room: the gap ends with what was counted when the thread went on.
    const double since = double(group.serverTime) - double(m_stall->to);
    const double backlog = double(group.written - m_stall->arrived) - since * m_rate / 1e9;
    if (backlog < overflowShare * double(m_queueLimit))
        return place;
    place.overflow = true;
    const double resumed = double(m_stall->to) - double(group.latency);
    place.position = std::max(m_decided, int64_t(std::ceil((resumed - origin) * m_rate / 1e9)));
    m_stall.reset();
    return place;
}

void CaptureTimeline::decide(bool finishing, int most)
{
    for (; most > 0 && m_groupCount > 0 && m_stepCount + 4 <= stepCapacity; --most) {
        const Group g = group(0);
        if (!g.answered) {
            if (!finishing)
                return;
            place(g.end, true);
            popGroup();
            continue;
        }
        if (m_plannedGap) {
            const auto [at, length] = *m_plannedGap;
            if (at > g.end) {
                place(g.end, finishing);
                popGroup();
                continue;
            }
            place(at, finishing);
            m_plannedGap.reset();
            if (length > 0) {
                silence(length, true);
                m_serverStood = false;
            } else {
                skip(std::llround(-length * m_rate / 1e9), g.end);
            }
            m_exact = false;
        }
        const bool hasAudio = g.end > m_decided;
        double origin = g.origin;
        const double latest = g.bound + arrivalSlackNanoseconds;
        if (hasAudio && origin > latest) {
            // The answer places this audio after it arrived: it was asked after a gap that the audio came
            // before, so the audio lies before the gap. Right after silence, it goes as late as it can.
            if (!m_exact) {
                place(g.end, finishing);
                popGroup();
                continue;
            }
            origin = latest;
        } else if (origin - m_reference > gapNanoseconds) {
            const std::optional<double> agreed = confirmed(0, finishing);
            if (!agreed)
                return;
            if (!m_exact && m_reference - *agreed > repeatAllowance(g)) {
                // Counted beyond the time that passed: that has to hold on its own answers first.
                place(g.end, finishing);
                popGroup();
                continue;
            }
            origin = *agreed;
        } else if (!m_exact && m_reference - origin > repeatAllowance(g)) {
            const std::optional<double> agreed = confirmed(0, finishing, true);
            if (!agreed)
                return;
            // Not held: jitter, which the stamps follow as they follow any answer.
            if (m_reference - *agreed > repeatAllowance(g))
                origin = *agreed;
        }
        const double gap = origin - m_reference;
        if (!hasAudio) {
            // The count stood still: silence follows it, a little behind, unless the server that stood
            // still may still be catching up on that time. A count beyond what had reached us is audio
            // still on its way (we stood still): its own answers will place it.
            const bool coming = g.written > g.end;
            if (gap > gapNanoseconds && g.serverTime >= m_catchingUpUntil && !coming) {
                // Never beyond the answer's time: an output renders ahead, and its monitor's next frame
                // may lie in the future.
                silence(std::min(gap, double(g.serverTime) - end()) - idleMarginNanoseconds, false);
                m_exact = true;
            }
            popGroup();
            continue;
        }
        bool agrees = true;
        if (gap > gapNanoseconds || (m_exact && gap > 0)) {
            const GapPlace at = gapPosition(g, origin);
            const bool told = at.overflow || m_serverStood;
            if (at.position > g.end) {
                m_plannedGap = std::make_pair(at.position, gap);
                place(g.end, finishing);
                m_exact = false;
                popGroup();
                continue;
            }
            place(at.position, finishing);
            silence(gap, told);
            m_serverStood = false;
        } else if (!m_exact && -gap <= repeatAllowance(g)) {
            // Jitter, or a device clock slightly fast or slow: the stamps follow the count smoothly (the
            // mixer measures the device's rate from them), the audio follows what is placed.
            m_reference += (origin - m_reference) * followShare;
            m_serverStood = false;
            agrees = -gap <= repeatNanoseconds;
        } else if (!m_exact) {
            // The server counted more than the time that passed: an output that stood still renders again
            // some of what it had rendered, and its monitor counts it twice. Placed whole, everything after
            // would lie late by that much, so that much of what it counted last before the answer goes.
            const int64_t excess = std::llround(-gap * m_rate / 1e9);
            const int64_t at = std::max(m_decided, g.written - excess);
            if (at > g.end) {
                m_plannedGap = std::make_pair(at, gap);
                place(g.end, finishing);
                popGroup();
                continue;
            }
            place(at, finishing);
            skip(excess, g.end);
        }
        // The rest follows what is placed (right after silence, whole, however much earlier the answer says).
        place(g.end, finishing);
        m_exact = false;
        if (agrees)
            m_agreedAt = g.serverTime;
        popGroup();
    }
}

double CaptureTimeline::repeatAllowance(const Group &group) const
{
    // Over a long spell without answers, the device clock's drift adds up.
    return repeatNanoseconds + driftShare * double(group.serverTime - std::min(group.serverTime, m_agreedAt));
}

void CaptureTimeline::place(int64_t end, bool merge)
{
    if (end <= m_decided)
        return;
    Step added;
    added.frames = end - m_decided;
    added.origin = m_reference;
    added.from = m_decided;
    m_decided = end;
    if (m_stepCount > 0) {
        Step &last = m_steps[(m_firstStep + m_stepCount - 1) % stepCapacity];
        if (!last.silence && !last.skip && last.from + last.frames == added.from
            && (merge || std::abs(last.origin - added.origin) < 1e6)) {
            last.frames += added.frames;
            return;
        }
    }
    pushStep(added);
}

void CaptureTimeline::silence(double nanoseconds, bool told)
{
    const int64_t frames = std::llround(nanoseconds * m_rate / 1e9);
    if (frames <= 0)
        return;
    const double at = end();
    // The reference moves by what went in, whole frames, so that the stamps and the file stay in step.
    m_reference += positionNanoseconds(frames);
    m_silenceFrames += frames;
    if (told) {
        const uint64_t from = uint64_t(std::max(0.0, at));
        const uint64_t to = uint64_t(std::max(0.0, at + positionNanoseconds(frames)));
        if (m_loss)
            m_loss->to = to;
        else
            m_loss = Loss { from, to };
    }
    if (m_stepCount > 0) {
        Step &last = m_steps[(m_firstStep + m_stepCount - 1) % stepCapacity];
        if (last.silence) {
            last.frames += frames;
            return;
        }
    }
    Step added;
    added.silence = true;
    added.frames = frames;
    added.origin = at;
    pushStep(added);
}

void CaptureTimeline::skip(int64_t frames, int64_t end)
{
    frames = std::min(frames, end - m_decided);
    if (frames <= 0)
        return;
    Step added;
    added.skip = true;
    added.frames = frames;
    added.origin = m_reference;
    added.from = m_decided;
    m_decided += frames;
    m_reference -= positionNanoseconds(frames);
    m_skippedFrames += frames;
    if (m_stepCount > 0) {
        Step &last = m_steps[(m_firstStep + m_stepCount - 1) % stepCapacity];
        if (last.skip && last.from + last.frames == added.from) {
            last.frames += frames;
            return;
        }
    }
    pushStep(added);
}

bool CaptureTimeline::pushStep(const Step &step)
{
    if (m_stepCount == stepCapacity)
        return false;
    m_steps[(m_firstStep + m_stepCount) % stepCapacity] = step;
    ++m_stepCount;
    return true;
}

} // namespace velmora
