#include "Platform/CaptureTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

namespace {

constexpr int64_t unlimited = std::numeric_limits<int64_t>::max();

/// The lower quarter of values (reordered): a busy server counts late, never early, so the late counts
/// that make up to three quarters of a stretch leave it where the device is.
double lowerQuarter(double *values, int count)
{
    std::nth_element(values, values + count / 4, values + count);
    return values[count / 4];
}

/// The middle of values (reordered).
double middle(double *values, int count)
{
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2];
}

} // namespace

void CaptureTimeline::Sums::add(double x, double v)
{
    n += 1;
    t += x;
    y += v;
    tt += x * x;
    ty += x * v;
    yy += v * v;
}

CaptureTimeline::CaptureTimeline(double rate)
    : m_rate(rate)
{
}

void CaptureTimeline::start(uint64_t now, int64_t queueLimit, bool monitor)
{
    *this = CaptureTimeline(m_rate);
    m_queueLimit = queueLimit;
    m_monitor = monitor;
    m_started = true;
    m_epoch = now;
    m_lastAskedAt = m_lastRun = now;
}

uint64_t CaptureTimeline::lost(uint64_t now)
{
    if (!m_started || m_away)
        return now;
    // What the answers so far show places what they counted, as at the stop.
    settle(true);
    // A count that stood still at the last answers, for longer than a busy server's delays: what it
    // counted up to then lies on the line, and from then on nothing was captured until the server went.
    const bool stood = m_lastServerTime - m_stoodSince >= settleNanoseconds / 2;
    if (stood)
        place(m_stoodCount);
    // What was decided but not handed on is gone with the stream; the file keeps its length. What went
    // before a gap, or before the count stood still, is told on its own: the gap lost nothing.
    std::optional<int64_t> firstMissing;
    int kept = 0;
    for (int i = 0; i < m_steps.count; ++i) {
        Step step = m_steps[i];
        if (step.skip)
            continue;
        if (!step.silence) {
            firstMissing = firstMissing.value_or(step.file);
            step.silence = true;
        } else if (firstMissing) {
            tell({ hostTimeOf(*firstMissing), hostTimeOf(step.file) });
            firstMissing.reset();
        }
        m_steps[kept++] = step;
    }
    m_steps.count = kept;
    if (firstMissing && stood)
        tell({ hostTimeOf(*std::exchange(firstMissing, std::nullopt)), hostTimeOf(m_filed) });
    // Missing from the first frame decided and not handed on; for an output, whose count that stood still
    // had nothing more, from the last answer that had not counted beyond what is placed. Where what was
    // counted beyond it belongs, no answer said.
    uint64_t missingFrom = hostTimeOf(firstMissing.value_or(m_filed));
    if (!firstMissing && m_monitor)
        missingFrom = std::max(missingFrom, uint64_t(std::max(0.0, double(m_epoch) + unreachedSince())));
    newStretch(0, 0, true);
    m_anchored = false;
    m_latency.reset();
    m_onlineCapturedCount = 0;
    m_off = false;
    m_asking = false;
    m_away = true;
    ran(now);
    return missingFrom;
}

void CaptureTimeline::reopened(uint64_t now, int64_t queueLimit)
{
    ran(now);
    if (!m_started || !m_away)
        return;
    m_queueLimit = queueLimit;
    m_away = false;
    m_offset = m_arrived = m_lastOnlineCount = m_decided;
    m_stoodCount = -1;
}

void CaptureTimeline::deviceChanged(uint64_t now)
{
    m_deviceChangedAt = double(now) - double(m_epoch);
}

void CaptureTimeline::ran(uint64_t now)
{
    if (!m_started)
        return;
    if (now > m_lastRun + threadStallNanoseconds)
        m_threadStood = { true, m_arrived, double(now) - double(m_epoch) };
    m_lastRun = std::max(m_lastRun, now);
    if (m_away)
        silenceUntil(double(now) - double(m_epoch) - idleMarginNanoseconds, false);
}

void CaptureTimeline::arrived(int64_t end, uint64_t now)
{
    ran(now);
    if (!m_started || m_away || m_offset + end <= m_arrived)
        return;
    m_arrived = m_offset + end;
    m_arrivedSinceAsked = true;
}

bool CaptureTimeline::wantsQuestion(uint64_t now) const
{
    if (!m_started || m_away || m_asking)
        return false;
    if (m_stopping)
        return !m_final;
    // Answers closer together than the smallest break tell nothing more.
    if (double(now) < double(m_lastAskedAt) + breakNanoseconds)
        return false;
    return m_arrivedSinceAsked || now >= m_lastAskedAt + idleQuestionNanoseconds;
}

void CaptureTimeline::asked(uint64_t now)
{
    ran(now);
    if (!m_started || m_away || m_asking)
        return;
    m_asking = true;
    m_lastAskedAt = now;
    m_arrivedSinceAsked = false;
}

void CaptureTimeline::unanswered(uint64_t now)
{
    ran(now);
    m_asking = false;
}

CaptureTimeline::Point CaptureTimeline::pointOf(const Answer &answer) const
{
    Point point;
    point.serverTime = double(answer.serverTime) - double(m_epoch);
    point.count = m_offset + answer.written;
    point.level = point.serverTime - double(point.count) * 1e9 / m_rate;
    point.captured = point.level - double(answer.latency);
    point.askedAt = double(answer.askedAt) - double(m_epoch);
    point.full = answer.read >= 0 && m_queueLimit > 0
        && double(answer.written - answer.read) >= overflowShare * double(m_queueLimit);

    return point;
}

void CaptureTimeline::answered(const Answer &answer)
{
    ran(answer.answeredAt);
    if (!m_asking)
        return;
    m_asking = false;
    // Decisions wait while what was decided is not handed on: the next answer covers this one's count.
    if (!m_started || m_away || m_steps.count > stepCapacity - 8)
        return;
    Point point = pointOf(answer);
    // Asked once our thread went on after standing still, while the count is off the line: beyond what the
    // server queues from what had arrived, it dropped the rest, and may have emptied some of its queue since.
    if (m_threadStood.seen && point.askedAt >= m_threadStood.wentOn && m_queueLimit > 0
        && double(point.count - m_threadStood.arrived) >= overflowShare * double(m_queueLimit))
        point.full = true;
    // Whether the count stands still, on answers close enough together to show the server counted between.
    if (point.count != m_stoodCount || point.serverTime - m_lastServerTime > 2.0 * idleQuestionNanoseconds) {
        m_stoodCount = point.count;
        m_stoodSince = point.serverTime;
    }
    m_lastServerTime = point.serverTime;
    consider(point);

    if (!m_stopping || m_final || double(answer.askedAt) - double(m_epoch) < m_stopAt)
        return;
    // The count the stop keeps: up to the stop on the line (once the count is back on a line), or where the
    // count stood still before it; before the stream has a line, what this answer counted.
    const int64_t limit = stopLimit();
    if (limit == unlimited || (!m_off && point.count >= limit))
        m_final = std::min(limit, point.count);
    else if (point.count == m_stoodCount && point.serverTime - m_stoodSince >= settleNanoseconds)
        m_final = std::min(limit, point.count);
}

void CaptureTimeline::consider(Point point)
{
    const std::optional<double> line = lineAt(point.serverTime);
    point.deviation = point.level - line.value_or(0);
    if (line && std::abs(point.deviation) <= allowance(point.serverTime)) {
        // Back on the line (a count can be late, never early): whatever came between was the server's delay.
        m_off = false;
        if (point.askedAt >= m_threadStood.wentOn)
            m_threadStood.seen = false;
        online(point);
    } else {
        keepRecent(point);
        if (line)
            settle(false);
        else
            settleFirst(false);
    }
}

void CaptureTimeline::online(const Point &point)
{
    if (m_windowCount == 0)
        m_windowStart = point.serverTime;
    m_windowCaptured[m_windowCount] = point.captured;
    m_window[m_windowCount++] = point.level;
    m_windowTime += point.serverTime;
    if (point.serverTime - m_windowStart >= fitWindowNanoseconds || m_windowCount == windowCapacity) {
        const double t = m_windowTime / m_windowCount;
        m_count.add(t, lowerQuarter(m_window, m_windowCount));
        // Where position 0 lies moved (a latency reported differently with the count where it was, an output
        // that skipped a block): a stretch of its own, which the slope does not take up.
        const double captured = middle(m_windowCaptured, m_windowCount);
        // The frames stamped so far keep their times: a device whose clock changes is followed from here.
        m_pinnedTime = fileTime(double(m_stamped));
        m_pinnedFile = m_stamped;
        const std::optional<double> was = m_captured.stretch.at(t, slope());
        const double moved = was ? captured - *was : 0;
        if (std::abs(moved) > capturedStepNanoseconds + drift() * (t - m_captured.last)) {
            // Moving away from the line over the windows before as well: the device's clock changed (it moved to
            // another device, or a client changed how fast a virtual one runs), and is fitted afresh.
            if (moved * m_capturedMoved > 0 && std::abs(m_capturedMoved) > capturedStepNanoseconds / 2) {
                m_captured = {};
                newStretch(t, lowerQuarter(m_window, m_windowCount), false);
            } else {
                m_captured.breakStretch();
            }
        }
        m_capturedMoved = moved;
        m_captured.add(t, captured);
        m_windowCount = 0;
        m_windowTime = 0;
    }
    setLastOnline(point);
    if (!point.late()) {
        m_onlineCaptured[m_onlineCapturedNext] = point.captured - (point.level - point.deviation);
        m_onlineCapturedNext = (m_onlineCapturedNext + 1) % latencyCapacity;
        m_onlineCapturedCount = std::min(m_onlineCapturedCount + 1, latencyCapacity);
    }
    place(std::min(point.count, stopLimit()));
}

void CaptureTimeline::keepRecent(const Point &point)
{
    if (!m_off) {
        m_off = true;
        m_recent.count = 0;
        m_idleFrames = 0;
    }
    m_recent.push(point);
}

const CaptureTimeline::Point &CaptureTimeline::recent(int index) const
{
    return m_recent[index];
}

double CaptureTimeline::levelOf(const Point *points[], int count)
{
    // Near the lowest: a busy server may count late for most of a short stretch, and early by a few
    // milliseconds once in a while.
    double deviations[recentCapacity];
    for (int i = 0; i < count; ++i)
        deviations[i] = points[i]->deviation;
    std::nth_element(deviations, deviations + count / 8, deviations + count);
    return deviations[count / 8];
}

bool CaptureTimeline::agree(double windowStart, double &level, int &after) const
{
    // Answers over the settling time from windowStart, half against half.
    const Point *early[recentCapacity];
    const Point *late[recentCapacity];
    int earlyCount = 0, lateCount = 0;
    after = m_recent.count;
    for (int i = 0; i < m_recent.count; ++i) {
        const Point &point = recent(i);
        if (point.serverTime < windowStart)
            continue;
        if (point.serverTime > windowStart + settleNanoseconds) {
            after = i;
            break;
        }
        if (point.late())
            continue;
        if (point.serverTime < windowStart + settleNanoseconds / 2)
            early[earlyCount++] = &point;
        else
            late[lateCount++] = &point;
    }
    if (earlyCount == 0 || lateCount == 0)
        return false;
    level = levelOf(late, lateCount);
    return std::abs(levelOf(early, earlyCount) - level) <= breakNanoseconds;
}

void CaptureTimeline::idle(const Point &newest, bool onLine)
{
    // A count that stands still while the server answers: silence follows it, a margin behind.
    if (newest.count != m_stoodCount || newest.serverTime - m_stoodSince < idleMarginNanoseconds)
        return;
    if (onLine) {
        // What a server that stood still counted when it went on has no place until the count goes on.
        for (int i = 0; i < m_recent.count; ++i)
            if (recent(i).late() && recent(i).count < newest.count)
                return;
        placeAfterAnswers(std::min(newest.count, stopLimit()));
    }
    // Before a line, what was counted has no place yet (an output renders a block ahead at once, then
    // stands still while it plays it): silence in front of it would put it late.
    else if (newest.count > m_decided)
        return;
    idleUntil(newest.serverTime - m_latency.value_or(0) - idleMarginNanoseconds);
}

void CaptureTimeline::placeAfterAnswers(int64_t end)
{
    // Less a busy server's noise.
    if (end > m_decided)
        idleUntil(unreachedSince() - breakNanoseconds);
    for (int i = 0; i < m_recent.count; ++i) {
        const Point &point = recent(i);
        // Not an answer after which the count ran faster than the device: the server was catching up on what
        // it had captured before.
        const bool catching = i + 1 < m_recent.count
            && double(recent(i + 1).count - point.count)
                > (recent(i + 1).serverTime - point.serverTime + breakNanoseconds) * m_rate / 1e9;
        if (!point.late() && !catching && point.count >= m_decided && point.count < end) {
            place(point.count);
            idleUntil(point.countCaptured() - breakNanoseconds);
        }
    }
    place(end);
}

void CaptureTimeline::idleUntil(double until)
{
    const int64_t before = m_filed;
    silenceUntil(until, false);
    m_idleFrames += m_filed - before;
}

void CaptureTimeline::settleFirst(bool finishing)
{
    // The earliest stretch of answers that agree places the stream: a later one may lie beyond a gap.
    while (m_off && m_recent.count > 0) {
        const Point &first = recent(0);
        const Point &newest = recent(m_recent.count - 1);
        double level = 0;
        int after = 0;
        bool settled
            = newest.serverTime >= first.serverTime + settleNanoseconds && agree(first.serverTime, level, after);
        if (!settled && finishing) {
            const Point *all[recentCapacity];
            for (int i = 0; i < m_recent.count; ++i)
                all[i] = &recent(i);
            level = levelOf(all, m_recent.count);
            after = m_recent.count;
            settled = true;
        }
        if (!settled) {
            if (newest.serverTime < first.serverTime + settleNanoseconds) {
                idle(newest, false);
                return;
            }
            // As do answers that kept the device's pace before the server or our thread stood still, or before
            // the count did (a short first sound).
            const bool stood
                = newest.count == m_stoodCount && newest.serverTime - m_stoodSince >= idleMarginNanoseconds;
            int apart = 1;
            while (apart < m_recent.count && !recent(apart).late()
                && recent(apart).askedAt - recent(apart - 1).serverTime < settleNanoseconds / 2
                && !(stood && recent(apart).count == m_stoodCount))
                ++apart;
            const std::optional<double> paced
                = apart < m_recent.count ? pacedLevel(apart - 1, unlimited) : std::nullopt;
            level = paced.value_or(0);
            after = apart;
            settled = paced.has_value();
        }
        if (!settled) {
            m_recent.drop(1);
            continue;
        }
        // When position 0 was captured, over these answers: a busy server's late count comes with as much
        // more latency, and one answer may misreport its latency.
        if (!m_latency) {
            double captured[recentCapacity];
            for (int i = 0; i < after; ++i)
                captured[i] = recent(i).captured;
            m_latency = level - middle(captured, after);
        }
        const Point &last = recent(after - 1);
        newStretch(last.serverTime, level, true);
        const double captured = capturedAt(m_decided, level, last.serverTime);
        if (!m_originFixed)
            m_pinnedTime = std::min(m_pinnedTime, captured);
        silenceUntil(captured, false);
        m_idleFrames = 0;
        setLastOnline(last);
        place(std::min(last.count, stopLimit()));
        // The answers after it are judged against the line it set.
        Point later[recentCapacity];
        int laterCount = 0;
        for (int i = after; i < m_recent.count; ++i)
            later[laterCount++] = recent(i);
        m_off = false;
        m_recent.count = 0;
        for (int i = 0; i < laterCount; ++i)
            consider(later[i]);
        if (finishing)
            settle(true);
        return;
    }
}

void CaptureTimeline::settle(bool finishing)
{
    if (!m_off || m_recent.count == 0)
        return;
    const Point &newest = recent(m_recent.count - 1);
    const double now = newest.serverTime;
    if (!lineAt(now)) {
        settleFirst(finishing);
        return;
    }
    // A count that has stood still for longer than a busy server's delays, after it moved on beyond the
    // line: what it counted up to there holds a level of its own (an output that played a moment between
    // idle spells), known before the next one.
    // Likewise before an answer that shows the server stood still meanwhile (for longer than a busy
    // server's delays).
    const bool stood = newest.count == m_stoodCount && now - m_stoodSince >= settleNanoseconds / 2;
    // Or asked only that long after the answer before (our thread stood still).
    const bool late = now - newest.askedAt >= settleNanoseconds / 2
        || (m_recent.count > 1 && newest.askedAt - recent(m_recent.count - 2).serverTime >= settleNanoseconds / 2);
    if ((stood || late) && !finishing) {
        int through = m_recent.count - 2;
        if (stood) {
            through = -1;
            while (through + 1 < m_recent.count && recent(through + 1).serverTime <= m_stoodSince)
                ++through;
        }
        std::optional<double> level = pacedLevel(through, stood ? m_stoodCount : newest.count);
        // Another stall: where the first left the count, the answers between show; a moment of sound
        // between idle spells, the answers while it played.
        int first = through;
        while (first > 0 && recent(first).count != recent(first - 1).count)
            --first;
        if (!level)
            level = stood ? movedLevel(first, through, 2) : levelSinceStill(through, false);
        if (level)
            resolve(*level, through, false);
    }
    if (m_off && m_recent.count > 0)
        settleLevel(finishing);
}

double CaptureTimeline::unreachedSince() const
{
    for (int i = m_recent.count - 1; i >= 0; --i)
        if (!recent(i).late() && recent(i).count <= m_decided)
            return recent(i).countCaptured();
    return m_lastOnlineCaptured;
}

void CaptureTimeline::setLastOnline(const Point &point)
{
    m_lastOnline = point.serverTime;
    m_lastOnlineCount = point.count;
    m_lastOnlineCaptured = point.countCaptured();
}

std::optional<double> CaptureTimeline::levelSinceStill(int through, bool orStill) const
{
    int still = through;
    while (still >= 0 && !recent(still).late())
        --still;
    if (still < 0)
        return std::nullopt;
    const std::optional<double> level = movedLevel(still, through, 1);
    return level || !orStill ? level : recent(still).deviation;
}

std::optional<double> CaptureTimeline::movedLevel(int first, int through, int least) const
{
    // Only answers while the count moved show its level: one it then stood still at (an idle output) may
    // have been reached any time before.
    const Point *moved[recentCapacity];
    int count = 0;
    for (int i = first + 1; i <= through; ++i)
        if (recent(i).count != recent(i - 1).count
            && (i + 1 == m_recent.count || recent(i + 1).count != recent(i).count))
            moved[count++] = &recent(i);
    return count >= least ? std::optional(levelOf(moved, count)) : std::nullopt;
}

std::optional<double> CaptureTimeline::pacedLevel(int through, int64_t below) const
{
    // The last run of answers up to through that counted on (below the count below), where they kept the
    // device's pace: a count catching up has no level yet.
    const Point *moved[recentCapacity];
    int movedCount = 0;
    bool paced = false;
    for (int i = through; i >= 0; --i) {
        const Point &point = recent(i);
        if (point.count >= below)
            continue;
        if (point.count == (i > 0 ? recent(i - 1).count : m_lastOnlineCount) || point.late())
            break;
        // Three in a row: two late counts may agree by chance.
        paced = paced
            || (movedCount > 1 && std::abs(point.deviation - moved[movedCount - 1]->deviation) <= breakNanoseconds
                && std::abs(point.deviation - moved[movedCount - 2]->deviation) <= breakNanoseconds);
        moved[movedCount++] = &point;
        // Asked only long after the answer before (our thread stood still): what came before may lie at
        // another level.
        if (i > 0 && point.askedAt - recent(i - 1).serverTime >= settleNanoseconds / 2)
            break;
    }
    if (!paced)
        return std::nullopt;
    return levelOf(moved, movedCount);
}

void CaptureTimeline::settleLevel(bool finishing)
{
    const Point &newest = recent(m_recent.count - 1);
    const double now = newest.serverTime;
    const Point *late[recentCapacity];
    int lateCount = 0;
    for (int i = 0; i < m_recent.count; ++i)
        if (recent(i).serverTime >= now - settleNanoseconds / 2)
            late[lateCount++] = &recent(i);
    double level = levelOf(late, lateCount);
    int after = 0;
    const bool settled
        = recent(0).serverTime <= now - settleNanoseconds && agree(now - settleNanoseconds, level, after);
    if (!settled && !finishing) {
        idle(newest, true);
        return;
    }
    if (!settled) {
        // At the stop, with what is known: after a server that stood still, the answers since show where its
        // count went on (none: it went on from where it stood, as far as anything shows); else a count that
        // kept the device's pace between answers shows where it is; otherwise it may only have been late.
        const std::optional<double> since = levelSinceStill(m_recent.count - 1, true);
        level = since ? *since : pacedLevel(m_recent.count - 1, unlimited).value_or(0);
    }
    resolve(level, m_recent.count - 1, finishing);
}

std::optional<double> CaptureTimeline::capturedMoved(int through) const
{
    // When position 0 was captured, by the latency each answer gave, against the line: a busy server's
    // late count comes with as much more latency, so that this holds where the count alone does not.
    if (m_onlineCapturedCount == 0)
        return std::nullopt;
    double now[recentCapacity];
    int count = 0;
    for (int i = 0; i <= through; ++i) {
        const Point &point = recent(i);
        if (!point.late() && point.serverTime >= recent(through).serverTime - settleNanoseconds / 2)
            now[count++] = point.captured - lineAt(point.serverTime).value_or(point.level);
    }
    if (count == 0)
        return std::nullopt;
    return middle(now, count) - *onlineCaptured();
}

std::optional<double> CaptureTimeline::onlineCaptured() const
{
    if (m_onlineCapturedCount == 0)
        return std::nullopt;
    double before[latencyCapacity];
    std::copy_n(m_onlineCaptured, m_onlineCapturedCount, before);
    return middle(before, m_onlineCapturedCount);
}

void CaptureTimeline::resolve(double level, int through, bool finishing)
{
    const Point &last = recent(through);
    const double now = last.serverTime;
    const std::optional<double> line = lineAt(now);
    // An output that renders closer to, or further ahead of, when it plays moves its count by as much as
    // its latency, and when its frames were captured does not move: no gap, no frames counted twice.
    double moved = level;
    if (const std::optional<double> captured = capturedMoved(through);
        captured && std::abs(level) > allowance(now) && std::abs(*captured) <= allowance(now)) {
        moved = *captured;
        if (m_latency)
            m_latency = *m_latency + level - moved;
    }
    if (moved > allowance(now)) {
        // Behind the line: nothing was captured, or kept, from where the count stood still. That is where the
        // server's queue filled, when it did; else where the count stood still for longer than a busy server's
        // delays; else after what a server that stood still kept through it; never before a count that had not
        // fallen that far behind yet. countAt: the count at a time on the new level.
        const auto countAt = [&](double time) {
            return int64_t(std::floor((time - lineAt(time).value_or(0) - level) * m_rate / 1e9));
        };
        int64_t at = m_lastOnlineCount;
        std::optional<int64_t> full, stood, late;
        const std::optional<double> base = onlineCaptured();
        double stoodFor = settleNanoseconds / 2, lateBy = busyAnswerNanoseconds;
        double since = m_lastOnline;
        for (int i = 0; i <= through; ++i) {
            const Point &point = recent(i);
            const int64_t previous = i > 0 ? recent(i - 1).count : m_lastOnlineCount;
            if (point.count != previous)
                since = point.serverTime;
            if (point.count == previous && !point.late() && point.serverTime - since >= stoodFor) {
                stood = point.count;
                stoodFor = point.serverTime - since;
            }
            // Late by a good part of the gap, not a busy server's delay: the server stood still through it, and
            // answered the question that waited before it counted what its device kept meanwhile. What the new
            // level places before the device went on came before the gap (less a busy server's noise).
            if (point.serverTime - point.askedAt >= std::max(lateBy, std::min(moved, settleNanoseconds) / 2)) {
                late = std::max(point.count, countAt(point.serverTime + m_latency.value_or(0) - breakNanoseconds / 2));
                lateBy = point.serverTime - point.askedAt;
            }
            if (point.full && !full)
                full = point.count;
            // How far when it places position 0 fell: a count an output rendered ahead of playing it fell less.
            const double fell = base && !point.late()
                ? point.captured - lineAt(point.serverTime).value_or(point.level) - *base
                : point.deviation;
            if (point.deviation < level - breakNanoseconds && fell < moved - breakNanoseconds)
                at = std::max(at, point.count);
        }
        at = std::clamp(full.value_or(std::max(at, stood.value_or(late.value_or(at)))), m_decided, last.count);
        // Where in what an output's server caught up on the gap lies, no answer says: at the stop, only what
        // the new level places before it, or a prompt answer counted before it, is surely the visit's.
        int64_t cut = 0;
        if (m_monitor && m_stopping) {
            int64_t sure = std::max(m_decided, countAt(m_stopAt + m_latency.value_or(0)));
            for (int i = 0; i <= through; ++i)
                if (!recent(i).late() && recent(i).countCaptured() <= m_stopAt)
                    sure = std::max(sure, recent(i).count);
            cut = std::max<int64_t>(0, at - sure);
            at -= cut;
        }
        // At the stop, a gap after all that reached us is part of what is missing at the end.
        if (finishing && at >= m_arrived)
            return;
        placeAfterAnswers(std::min(at, stopLimit()));
        const int64_t placed = m_filed, gapStart = m_filed - m_idleFrames;
        silence(std::max<int64_t>(0, std::llround(moved / frameNanoseconds()) - m_idleFrames), false);
        if (full || (!m_monitor && !deviceChangedSince(m_lastOnline)))
            tell({ hostTimeOf(gapStart), hostTimeOf(m_filed) });
        else if (finishing && last.late())
            // At the stop, what a server that stood still counted after its last prompt answer never reached us.
            tell({ std::max(hostTimeOf(gapStart), uint64_t(double(m_epoch) + unreachedSince())), hostTimeOf(m_filed) });
        else if (cut > 0)
            tell({ hostTimeOf(placed), hostTimeOf(std::min(m_filed, placed + cut)) });
        newStretch(now, *line + level, true);
    } else if (moved < -allowance(now) && m_count.n > 0) {
        // Ahead of the line: an output that stood still renders some of what it had rendered again, and its
        // monitor counts it twice. (A line no answers of its own have held yet, ahead of which the count
        // runs, was set by answers that came late: it moves, below, and nothing is cut.) Counts alone cannot
        // tell those frames from the ones around them: the ones counted last before the count reached its new
        // level go.
        const int64_t excess = std::llround(-moved / frameNanoseconds());
        int64_t reached = last.count;
        for (int i = 0; i <= through; ++i) {
            if (recent(i).deviation <= level + breakNanoseconds / 2) {
                reached = recent(i).count;
                break;
            }
        }
        const int64_t at = std::max(m_decided, reached - excess);
        if (finishing && at >= m_arrived)
            return;
        place(std::min(at, stopLimit()));
        skip(excess);
        newStretch(now, *line + level, true);
    } else if (std::abs(level) > allowance(now)) {
        newStretch(now, *line + level, std::abs(moved) > allowance(now));
    }
    m_idleFrames = 0;
    m_threadStood.seen = false;
    setLastOnline(last);
    place(std::min(last.count, stopLimit()));
    // What came after is judged against the line as it is now.
    m_recent.drop(through + 1);
    m_off = m_recent.count > 0;
    for (int i = 0; i < m_recent.count; ++i) {
        Point &point = m_recent[i];
        point.deviation = point.level - lineAt(point.serverTime).value_or(point.level);
    }
}

void CaptureTimeline::Fit::breakStretch()
{
    if (stretch.n > 0) {
        closed.n += stretch.n;
        closed.tt += stretch.sxx();
        closed.ty += stretch.sxy();
        closed.yy += stretch.syy();
        ++closedStretches;
    }
    stretch = {};
}

std::optional<std::pair<double, double>> CaptureTimeline::Fit::slope() const
{
    const double sxx = closed.tt + stretch.sxx();
    const double sxy = closed.ty + stretch.sxy();
    const double freedom = closed.n + stretch.n - closedStretches - (stretch.n > 0 ? 1 : 0) - 1;
    if (freedom < 1 || sxx <= 0)
        return std::nullopt;
    const double beta = sxy / sxx;
    const double residual = std::max(0.0, closed.yy + stretch.syy() - beta * sxy);
    return std::make_pair(beta, 4 * std::sqrt(residual / freedom / sxx));
}

std::optional<double> CaptureTimeline::Sums::at(double x, double slope) const
{
    if (n == 0)
        return std::nullopt;
    return y / n + slope * (x - t / n);
}

void CaptureTimeline::newStretch(double serverTime, double level, bool captureBroke)
{
    m_count = {};
    if (captureBroke)
        m_captured.breakStretch();
    m_anchored = true;
    m_anchorTime = serverTime;
    m_anchorLevel = level;
    m_windowCount = 0;
    m_windowTime = 0;
}

std::optional<double> CaptureTimeline::lineAt(double serverTime) const
{
    if (const std::optional<double> level = m_count.at(serverTime, slope()))
        return level;
    if (m_anchored)
        return m_anchorLevel + slope() * (serverTime - m_anchorTime);
    return std::nullopt;
}

double CaptureTimeline::slope() const
{
    const auto fitted = m_captured.slope();
    return fitted ? fitted->first : 0;
}

double CaptureTimeline::allowance(double serverTime) const
{
    return breakNanoseconds + drift() * std::max(0.0, serverTime - m_lastOnline);
}

double CaptureTimeline::drift() const
{
    // Four standard errors of the fitted slope, and the most a device's clock drifts while there are too
    // few answers to fit it.
    const auto fitted = m_captured.slope();
    return fitted ? std::min(driftShare, fitted->second) : driftShare;
}

bool CaptureTimeline::deviceChangedSince(double serverTime) const
{
    // The news may come a moment after the count stood still.
    return m_deviceChangedAt && *m_deviceChangedAt >= serverTime - settleNanoseconds;
}

double CaptureTimeline::deviceRate() const
{
    return m_rate * (1 - slope());
}

double CaptureTimeline::capturedAt(int64_t position, double level, double serverTime) const
{
    // On the line, level(s) = s - count / rate: solved for the server time at which the count was position.
    const double beta = slope();
    const double counted = (level - beta * serverTime + double(position) * 1e9 / m_rate) / (1 - beta);
    return counted - m_latency.value_or(0);
}

int64_t CaptureTimeline::stopLimit() const
{
    if (!m_stopping)
        return unlimited;
    const double counted = m_stopAt + m_latency.value_or(0);
    const std::optional<double> line = lineAt(counted);
    if (!line || m_away)
        return unlimited;
    // Nor beyond the stop on the file's own clock: an output's render-ahead may have moved since its latency
    // was last measured.
    const int64_t filed = m_decided + std::llround(fileAt(m_stopAt)) - m_filed;
    return std::max(m_decided, std::min(filed, int64_t(std::floor((counted - *line) * m_rate / 1e9))));
}

void CaptureTimeline::stopping(uint64_t at)
{
    m_stopping = true;
    m_stopAt = double(at) - double(m_epoch);
}

std::optional<int64_t> CaptureTimeline::finalCount() const
{
    if (!m_final || m_away)
        return std::nullopt;
    return *m_final - m_offset;
}

void CaptureTimeline::finish(uint64_t now, bool serverAway)
{
    ran(now);
    if (!m_started)
        return;
    const double stopAt = m_stopping ? m_stopAt : double(now) - double(m_epoch);
    m_finishing = true;
    if (!m_away) {
        settle(true);
        int64_t end = std::min(m_arrived, stopLimit());
        if (m_final)
            end = std::min(end, *m_final);
        // A server that has not answered since it was last asked stood still: where what it counted beyond
        // its last answer belongs, nothing says.
        else if (m_asking && double(now) - double(m_lastAskedAt) >= busyAnswerNanoseconds)
            end = std::min(end, m_stoodCount);
        placeAfterAnswers(end);
        truncate(std::llround(fileAt(stopAt)));
    }
    const double owed = stopAt - fileTime(m_filed);
    if (owed > breakNanoseconds) {
        // A count that stood still while the server answered lost what a capture device would have
        // captured; past the last answer, or what was counted and never reached us, is missing.
        const bool stood = !m_away && !m_monitor && !deviceChangedSince(m_lastOnline);
        if (!m_final) {
            silenceUntil(unreachedSince(), stood);
            silenceUntil(stopAt, !m_away && !serverAway);
        } else {
            silenceUntil(stopAt, stood || m_arrived < *m_final);
        }
    }
    m_started = false;
}

void CaptureTimeline::place(int64_t end)
{
    // At the stop, what never reached us cannot be handed on.
    if (m_finishing)
        end = std::min(end, m_arrived);
    if (end <= m_decided)
        return;
    append({ false, false, end - m_decided, m_decided, m_filed });
    m_filed += end - m_decided;
    m_decided = end;
    m_originFixed = true;
}

void CaptureTimeline::silence(int64_t frames, bool told)
{
    // Nothing after the stop is the visit's.
    if (m_stopping)
        frames = std::min<int64_t>(frames, std::llround(fileAt(m_stopAt)) - m_filed);
    if (frames <= 0)
        return;
    if (told)
        tell({ hostTimeOf(m_filed), hostTimeOf(m_filed + frames) });
    append({ true, false, frames, 0, m_filed });
    m_filed += frames;
    m_originFixed = true;
}

void CaptureTimeline::silenceUntil(double until, bool told)
{
    silence(std::llround(fileAt(until)) - m_filed, told);
}

void CaptureTimeline::skip(int64_t frames)
{
    if (frames <= 0)
        return;
    append({ false, true, frames, m_decided, 0 });
    m_decided += frames;
}

void CaptureTimeline::append(const Step &step)
{
    Step &last = m_steps[m_steps.count - 1];
    if (m_steps.count > 0 && last.silence == step.silence && last.skip == step.skip
        && (step.silence || last.from + last.frames == step.from)
        && (step.skip || last.file + last.frames == step.file)) {
        last.frames += step.frames;
        return;
    }
    // answered() holds decisions back well before this fills.
    if (m_steps.count < stepCapacity)
        m_steps.push(step);
}

CaptureTimeline::Step CaptureTimeline::step() const
{
    Step first = m_steps[0];
    if (!first.skip && !m_finishing) {
        double played = double(m_lastRun) - double(m_epoch);
        if (m_stopping)
            played = std::min(played, m_stopAt - frameNanoseconds());
        first.frames = std::clamp<int64_t>(int64_t(std::floor(fileAt(played))) + 1 - first.file, 0, first.frames);
    }
    return first;
}

void CaptureTimeline::truncate(int64_t end)
{
    // The stream's frames beyond it are let go with the stream.
    int kept = 0;
    while (kept < m_steps.count && (m_steps[kept].skip || m_steps[kept].file + m_steps[kept].frames <= end))
        ++kept;
    if (kept < m_steps.count && m_steps[kept].file < end) {
        m_steps[kept].frames = end - m_steps[kept].file;
        ++kept;
    }
    m_steps.count = kept;
    m_filed = std::min(m_filed, end);
}

void CaptureTimeline::handedOn(int64_t frames)
{
    if (m_steps.count == 0 || frames <= 0)
        return;
    Step &first = m_steps[0];
    frames = std::min(frames, first.frames);
    first.frames -= frames;
    first.from += frames;
    first.file += first.skip ? 0 : frames;
    if (!first.skip)
        m_stamped = first.file;
    if (first.frames == 0)
        m_steps.drop(1);
}

void CaptureTimeline::tell(const Loss &loss)
{
    // A loss that touches the last one is the same loss.
    if (Loss &last = m_losses[m_losses.count - 1];
        m_losses.count > 0 && loss.from <= last.to + 1000 && loss.to + 1000 >= last.from)
        last = { std::min(last.from, loss.from), std::max(last.to, loss.to) };
    else
        m_losses.push(loss);
}

std::optional<CaptureTimeline::Loss> CaptureTimeline::takeLoss()
{
    if (m_losses.count == 0)
        return std::nullopt;
    const Loss loss = m_losses[0];
    m_losses.drop(1);
    return loss;
}

uint64_t CaptureTimeline::hostTimeOf(int64_t file) const
{
    const double at = double(m_epoch) + fileTime(file);
    return at > 0 ? uint64_t(std::llround(at)) : 0;
}

} // namespace velmora
