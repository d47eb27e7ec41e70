/*
 * Turns the setup statuses into the footer's readiness, sentence, tone and button title; both
 * functions take the missing steps from stillNeeded, so readiness and the sentence come from the
 * same list.
 */
#include "VelmoraCaptureCore/views/setup/FirstRunViewState.h"

#include "VelmoraCaptureCore/views/setup/SetupStepRowState.h"

#include <QStringList>

namespace velmora {

QString FirstRunViewState::summaryText(const SetupStatuses &statuses)
{
    const QList<SetupStep> needed = stillNeeded(statuses);
    if (needed.isEmpty())
        return QStringLiteral("You're ready to record a visit.");
    QStringList titles;
    for (SetupStep step : needed)
        titles << SetupStepRowState::stepTitle(step);
    // The titles are joined with commas in the order stillNeeded returns them, and the sentence
    // ends with a full stop.
    return QStringLiteral("Still needed: ") + titles.join(QStringLiteral(", ")) + QLatin1Char('.');
}

FirstRunViewState FirstRunViewState::make(const SetupStatuses &statuses)
{
    FirstRunViewState state;
    state.isReady = stillNeeded(statuses).isEmpty();
    state.summary = summaryText(statuses);
    state.summaryTone = state.isReady ? ContentTone::green : ContentTone::secondary;
    state.buttonTitle = state.isReady ? QStringLiteral("Done") : QStringLiteral("Close");
    return state;
}

} // namespace velmora
