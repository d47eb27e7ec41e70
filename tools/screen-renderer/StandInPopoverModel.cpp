/*
 * Implements the popover model over one Values struct set from outside. set and setLevels emit the
 * signals the views listen to, and refreshLevels can animate the levels. The static helpers build
 * recorder states, issues and plan summaries for filling those values.
 */
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QUuid>

#include <cmath>

namespace velmora {

StandInPopoverModel::StandInPopoverModel(QObject *parent)
    : PopoverModel(parent)
{
}

// levelsChanged is computed before the move, because afterwards the old levels are gone. changed
// is always emitted, and levelsChanged only when the levels differ.
void StandInPopoverModel::set(Values values)
{
    const bool levelsChanged = values.levels != m_values.levels;
    m_values = std::move(values);
    emit changed();
    if (levelsChanged)
        emit PopoverModel::levelsChanged();
}

void StandInPopoverModel::setLevels(Recorder::Levels levels)
{
    // Equal levels emit nothing.
    if (levels == m_values.levels)
        return;
    m_values.levels = std::move(levels);
    emit levelsChanged();
}

// False when the recorder holds no recording.
bool StandInPopoverModel::isPaused() const
{
    const Recording *recording = m_values.recorder.recording();
    return recording && recording->isPaused();
}

// Every call is counted, but levels move only while levelsMove is set. On the first refresh the
// phase is 0.35, giving system audio about 0.025 and the microphone about 0.072. System audio
// stays within 0.005–0.035 and the microphone within 0.01–0.09.
void StandInPopoverModel::refreshLevels()
{
    ++levelRefreshes;
    if (!levelsMove)
        return;
    const double phase = levelRefreshes * 0.35;
    setLevels({ { SourceKind::systemAudio, float(0.02 + 0.015 * std::sin(phase)) },
        { SourceKind::microphone, float(0.05 + 0.04 * std::sin(phase * 1.7)) } });
}

// startedAt is now minus secondsAgo, so capturing(300) started five minutes before now. When
// paused, a pause is opened at that same now.
Recorder::State StandInPopoverModel::capturing(double secondsAgo, bool paused, Date now)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.startedAt = now.addingSeconds(-secondsAgo);
    recording.state = Recording::State::capturing();
    recording.startMode = CaptureMode::visit;
    if (paused)
        recording.openPause(now);
    return Recorder::State::capturing(std::move(recording));
}

// Started secondsAgo before now and ended now.
Recorder::State StandInPopoverModel::mixing(double secondsAgo)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    const Date now = Date::now();
    recording.startedAt = now.addingSeconds(-secondsAgo);
    recording.endedAt = now;
    recording.state = Recording::State::mixing();
    return Recorder::State::mixing(std::move(recording));
}

// The code follows the severity: failed gives captureStartFailed, and any other severity gives
// sourceProducedNothing.
CaptureIssue StandInPopoverModel::issue(CaptureIssue::Severity severity, const QString &message)
{
    CaptureIssue issue;
    issue.id = QUuid::createUuid();
    issue.severity = severity;
    issue.code = severity == CaptureIssue::Severity::failed ? CaptureIssue::Code::captureStartFailed
                                                            : CaptureIssue::Code::sourceProducedNothing;
    issue.message = message;
    return issue;
}

// Marks a subscription as present, with usage of hoursUsed out of hoursLimit.
API::SubscriptionSummary StandInPopoverModel::plan(double hoursUsed, double hoursLimit)
{
    API::SubscriptionSummary summary;
    summary.has_subscription = true;
    summary.plan = QStringLiteral("tavro");
    summary.usage = API::UsageSummary { hoursUsed, hoursLimit };
    return summary;
}

} // namespace velmora
