/*
 * Fixed lists and lookups for the first-run setup steps. It provides the ordered lists of all
 * steps and of the required ones, each built once as a function-local static and returned by
 * reference. It also gives each step's case name, works out which required steps are not yet
 * satisfied, and supplies the help text for a step in a status the user must act on.
 */
#include "VelmoraCaptureCore/app/SetupStep.h"

namespace velmora {

const QList<SetupStep> &allSetupSteps()
{
    static const QList<SetupStep> steps { SetupStep::signIn, SetupStep::microphone, SetupStep::systemAudio,
        SetupStep::notifications, SetupStep::launchAtLogin, SetupStep::hotkey };
    return steps;
}

const QList<SetupStep> &requiredSetupSteps()
{
    static const QList<SetupStep> steps { SetupStep::signIn, SetupStep::microphone, SetupStep::systemAudio };
    return steps;
}

QString caseName(SetupStep step)
{
    switch (step) {
    case SetupStep::signIn:
        return QStringLiteral("signIn");
    case SetupStep::microphone:
        return QStringLiteral("microphone");
    case SetupStep::systemAudio:
        return QStringLiteral("systemAudio");
    case SetupStep::notifications:
        return QStringLiteral("notifications");
    case SetupStep::launchAtLogin:
        return QStringLiteral("launchAtLogin");
    case SetupStep::hotkey:
        return QStringLiteral("hotkey");
    }
    // Reached only for a value outside the enum's cases, such as one cast from an int; it gives an
    // empty string.
    return {};
}

QList<SetupStep> stillNeeded(const SetupStatuses &statuses)
{
    QList<SetupStep> needed;
    // A step absent from statuses counts as pending, so an empty map yields all three required
    // steps in order: signIn, microphone, systemAudio.
    for (SetupStep step : requiredSetupSteps())
        if (statuses.value(step, SetupStatus::pending) != SetupStatus::satisfied)
            needed.append(step);
    return needed;
}

std::optional<QString> remedyText(SetupStep step, SetupStatus status)
{
    const auto text = [](const char *leadIn, const char *path, const char *ending) {
        return QString::fromUtf8(leadIn) + QString::fromUtf8(path) + QString::fromUtf8(ending);
    };
    // Each step has text for one status only: microphone and notifications when denied,
    // systemAudio and launchAtLogin when waiting. Any other pairing gives none, and so do signIn
    // and hotkey in every status.
    switch (step) {
    case SetupStep::microphone:
        if (status == SetupStatus::denied)
            return text("Microphone access is off for Velmora. Turn it on in ", "Sound settings", ".");
        break;
    case SetupStep::systemAudio:
        if (status == SetupStatus::waiting)
            return text("Velmora couldn't record what this computer plays. In ", "Sound settings",
                ", choose the speakers or headset you use for calls, then check again. If it still doesn't take, "
                "quit Velmora from the tray and open it again.");
        break;
    case SetupStep::notifications:
        if (status == SetupStatus::denied)
            // Here "denied" means nothing on the desktop shows notifications: no setting turns them on.
            return QStringLiteral("Nothing on this desktop is showing notifications, so call prompts only appear "
                                  "when you open the menu.");
        break;
    case SetupStep::launchAtLogin:
        if (status == SetupStatus::waiting)
            return QStringLiteral("Start at login for Velmora is turned off in Startup Applications.");
        break;
    case SetupStep::signIn:
    case SetupStep::hotkey:
        break;
    }
    return std::nullopt;
}

} // namespace velmora
