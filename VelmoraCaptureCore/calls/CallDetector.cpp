/*
 * Turns each snapshot of per-process audio state into started, ended and suppressed events for
 * each known conferencing application, keeping one record per application in m_tracked. update
 * first finds the applications that both record and play, then compares them with the records, and
 * finally drops records that are neither in a call nor under a standing dismissal. dismiss marks a
 * record, creating one if needed, so that a call starting again soon after is reported as
 * suppressed rather than started. isSuppressed and activeCalls read the same records through
 * stands.
 */
#include "VelmoraCaptureCore/calls/CallDetector.h"

namespace velmora {

namespace {

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    // msecsTo gives signed milliseconds, so 90 500 ms becomes 90.5 seconds, and a later from gives
    // a negative result.
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

QSet<ConferencingApp> CallDetector::appsInCall(const std::vector<ProcessAudioState> &snapshot)
{
    QSet<ConferencingApp> input;
    QSet<ConferencingApp> output;
    for (const ProcessAudioState &state : snapshot) {
        const auto app = ConferencingApp::forBundleID(state.bundleID);
        if (!app)
            continue;
        if (state.isRunningInput)
            input.insert(*app);
        if (state.isRunningOutput)
            output.insert(*app);
    }
    // Input and output may come from different processes of one application: Chrome recording
    // through "com.google.Chrome" and playing through "com.google.Chrome.helper" both map to
    // Chrome, so Chrome lands in both sets and in the result.
    return input.intersect(output);
}

// A clock set back gives negative differences, which count as within both limits.
bool CallDetector::stands(const Tracked &record, const QDateTime &now)
{
    // Worked case: dismissed at 0 s, call ended at 100 s, now 130 s gives 130 < 300 and 30 < 60,
    // so the dismissal stands; at 170 s the end is 70 s ago, so it no longer does.
    if (!record.isDismissed || !record.dismissedAt)
        return false;
    if (secondsBetween(*record.dismissedAt, now) >= dismissalWindow)
        return false;
    // With no end time the call has not ended since the record was made, so only the dismissal
    // window applies.
    return !record.endedAt || secondsBetween(*record.endedAt, now) < endGrace;
}

bool CallDetector::isSuppressed(const ConferencingApp &app, const QDateTime &now) const
{
    const auto found = m_tracked.constFind(app);
    return found != m_tracked.constEnd() && stands(*found, now);
}

std::vector<CallDetector::Event> CallDetector::update(
    const std::vector<ProcessAudioState> &snapshot, const QDateTime &now)
{
    const QSet<ConferencingApp> inCall = appsInCall(snapshot);
    // Tracked applications are added so that one which has just left the call is still visited and
    // gets its ended event.
    QSet<ConferencingApp> visit = inCall;
    for (auto it = m_tracked.cbegin(); it != m_tracked.cend(); ++it)
        visit.insert(it.key());

    std::vector<Event> events;
    for (const ConferencingApp &app : visit) {
        const auto found = m_tracked.constFind(app);
        const bool before = found != m_tracked.constEnd() && found->isInCall;
        const bool now_ = inCall.contains(app);
        if (before && !now_) {
            // The record is copied and updated, so its dismissal fields survive the end and the
            // end grace can be measured from endedAt.
            Tracked record = *found;
            record.isInCall = false;
            record.endedAt = now;
            m_tracked.insert(app, record);
            events.push_back({ Event::Case::ended, app });
        } else if (!before && now_) {
            // The check runs on the old record before it is replaced; the new record has no
            // endedAt, so the end grace starts again from the next end, and only a standing
            // dismissal carries over its original time.
            const bool suppressed = found != m_tracked.constEnd() && stands(*found, now);
            Tracked record;
            record.isInCall = true;
            record.isDismissed = suppressed;
            if (suppressed)
                record.dismissedAt = found->dismissedAt;
            m_tracked.insert(app, record);
            events.push_back({ suppressed ? Event::Case::suppressed : Event::Case::started, app });
        }
    }
    // Pruning runs after the events are built, so an ended call is reported once and then dropped
    // at once unless its dismissal still stands.
    for (auto it = m_tracked.begin(); it != m_tracked.end();) {
        if (it->isInCall || stands(*it, now))
            ++it;
        else
            it = m_tracked.erase(it);
    }
    return events;
}

void CallDetector::dismiss(const ConferencingApp &app, const QDateTime &now)
{
    auto found = m_tracked.find(app);
    if (found != m_tracked.end()) {
        found->isDismissed = true;
        found->dismissedAt = now;
        return;
    }
    // An untracked application gets a record that is out of a call, with endedAt set to now, so
    // the 60-second end grace also runs from the dismissal itself.
    m_tracked.insert(app, { false, now, true, now });
}

bool CallDetector::isInCall(const ConferencingApp &app) const
{
    const auto found = m_tracked.constFind(app);
    return found != m_tracked.constEnd() && found->isInCall;
}

std::vector<ConferencingApp> CallDetector::activeCalls(const QDateTime &now) const
{
    std::vector<ConferencingApp> result;
    for (auto it = m_tracked.cbegin(); it != m_tracked.cend(); ++it)
        if (it->isInCall && !stands(*it, now))
            result.push_back(it.key());
    return result;
}

} // namespace velmora
