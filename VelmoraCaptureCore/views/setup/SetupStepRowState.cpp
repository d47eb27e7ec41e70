/*
 * Turns one setup step, and what surrounds it, into the plain value its row shows. The step*
 * lookups supply the fixed texts for each step. make() adds the live inputs: the status, the step
 * whose action runs, the login-item error, whether a settings program exists and whether the
 * microphone request went unanswered. From these it picks the symbol and its tone, then one
 * trailing control by first match, then the remedy, conflict note, sign-in form, settings link or
 * written instruction, and the error. Every field is a plain value, so two results can be compared
 * with == to tell whether a row needs changing.
 */
#include "VelmoraCaptureCore/views/setup/SetupStepRowState.h"

#include "VelmoraCaptureCore/views/screens/IssueRowContent.h"

namespace velmora {

// Every enumerator returns from the switch; the empty string after it is reached only by a value
// outside the enum.
QString SetupStepRowState::stepTitle(SetupStep step)
{
    switch (step) {
    case SetupStep::signIn:
        return QStringLiteral("Sign in to Velmora");
    case SetupStep::microphone:
        return QStringLiteral("Microphone");
    case SetupStep::systemAudio:
        return QStringLiteral("System Audio Recording");
    case SetupStep::notifications:
        return QStringLiteral("Notifications");
    case SetupStep::launchAtLogin:
        return QStringLiteral("Start at login");
    case SetupStep::hotkey:
        return QStringLiteral("Keyboard shortcut");
    }
    return {};
}

QString SetupStepRowState::stepExplanation(SetupStep step)
{
    switch (step) {
    case SetupStep::signIn:
        return QStringLiteral("Velmora needs your account before it can send a visit anywhere.");
    case SetupStep::microphone:
        return QStringLiteral("Records your side of the consultation.");
    case SetupStep::systemAudio:
        return QStringLiteral("Records the patient's side of a telehealth call. Without it a visit records your "
                              "voice only, and nothing says so until the note comes back half empty.");
    case SetupStep::notifications:
        return QStringLiteral("Lets Velmora offer to start and stop recording when a video call does.");
    case SetupStep::launchAtLogin:
        return QStringLiteral("Velmora opens in the tray when you log in.");
    case SetupStep::hotkey:
        return QStringLiteral("Optional. Starts a visit, or ends the one in progress, without leaving the app "
                              "you're in. Velmora doesn't set one for you.");
    }
    return {};
}

// Sign-in and the shortcut break out of the switch and fall through to nullopt; every other step
// names its button here.
std::optional<QString> SetupStepRowState::stepActionTitle(SetupStep step)
{
    switch (step) {
    case SetupStep::microphone:
        return QStringLiteral("Allow Microphone");
    case SetupStep::systemAudio:
        return QStringLiteral("Allow System Audio");
    case SetupStep::notifications:
        return QStringLiteral("Allow Notifications");
    case SetupStep::launchAtLogin:
        return QStringLiteral("Start at Login");
    case SetupStep::signIn:
    case SetupStep::hotkey:
        break;
    }
    return std::nullopt;
}

// Only the waiting case depends on the step: for the shortcut it means another app holds the keys,
// for any other step that a grant is not yet confirmed.
QString SetupStepRowState::stepStatusWords(SetupStep step, SetupStatus status)
{
    switch (status) {
    case SetupStatus::pending:
        return QStringLiteral("not set up");
    case SetupStatus::satisfied:
        return QStringLiteral("done");
    case SetupStatus::waiting:
        return step == SetupStep::hotkey ? QStringLiteral("unavailable, another app is using it")
                                         : QStringLiteral("not confirmed yet");
    case SetupStatus::denied:
        return QStringLiteral("turned off in Settings");
    }
    return {};
}

// Three steps share the "open settings" label; start at login names the program instead.
std::optional<SetupStepRowState::SettingsLink> SetupStepRowState::stepSettingsLink(SetupStep step)
{
    switch (step) {
    case SetupStep::microphone:
        return SettingsLink { QStringLiteral("open settings"), SystemSettingsPane::microphone };
    case SetupStep::systemAudio:
        return SettingsLink { QStringLiteral("open settings"), SystemSettingsPane::systemAudioRecording };
    case SetupStep::notifications:
        return SettingsLink { QStringLiteral("open settings"), SystemSettingsPane::notifications };
    case SetupStep::launchAtLogin:
        return SettingsLink { QStringLiteral("open Startup Applications"), SystemSettingsPane::loginItems };
    case SetupStep::signIn:
    case SetupStep::hotkey:
        break;
    }
    return std::nullopt;
}

SetupStepRowState SetupStepRowState::make(SetupStep step, std::optional<SetupStatus> maybeStatus,
    std::optional<SetupStep> working, std::optional<QString> loginItemError, bool settingsProgramInstalled,
    bool microphoneUnanswered)
{
    SetupStepRowState state;
    // A step with no status yet is treated as pending, so make(microphone, nullopt) gives a grey
    // circle and an "Allow Microphone" button.
    const SetupStatus status = maybeStatus.value_or(SetupStatus::pending);
    // A press that changed nothing says why.
    const bool noSoundSystem = step == SetupStep::microphone && status == SetupStatus::pending && microphoneUnanswered;
    state.status = status;
    state.title = stepTitle(step);
    state.explanation = stepExplanation(step);
    state.statusWords = noSoundSystem ? noSoundSystemWords : stepStatusWords(step, status);
    // For example "Microphone, can't reach the sound system" when the sound server was missing,
    // otherwise "Microphone, not set up".
    state.accessibleLabel = state.title + QStringLiteral(", ") + state.statusWords;

    switch (status) {
    case SetupStatus::pending:
        state.symbol = noSoundSystem ? SetupSymbol::Name::warning : SetupSymbol::Name::circle;
        state.symbolTone = noSoundSystem ? ContentTone::amber : ContentTone::secondary;
        break;
    case SetupStatus::satisfied:
        state.symbol = SetupSymbol::Name::checkmarkCircleFilled;
        state.symbolTone = ContentTone::green;
        break;
    case SetupStatus::waiting:
        // A waiting shortcut is a conflict with another app rather than a pending grant, so it
        // takes the warning symbol in amber instead of the grey clock.
        state.symbol = step == SetupStep::hotkey ? SetupSymbol::Name::warning : SetupSymbol::Name::clock;
        state.symbolTone = step == SetupStep::hotkey ? ContentTone::amber : ContentTone::secondary;
        break;
    case SetupStatus::denied:
        state.symbol = SetupSymbol::Name::warning;
        state.symbolTone = ContentTone::amber;
        break;
    }

    // The first control that applies.
    if (step == SetupStep::hotkey) {
        // The shortcut always ends in its recorder, even when it is the working step or pending.
        state.trailing = Trailing::recorder;
    } else if (working == step) {
        // working is optional, and nullopt never equals a step, so progress shows only for the one
        // step whose action runs.
        state.trailing = Trailing::progress;
    } else if (step != SetupStep::signIn && status == SetupStatus::pending) {
        // Sign-in is left out because its inline form moves it forward. A pending microphone with
        // no sound system gets "Check Again" in place of "Allow Microphone".
        state.trailing = Trailing::action;
        state.actionTitle = noSoundSystem ? checkAgainTitle : stepActionTitle(step).value_or(QString());
    } else if (step == SetupStep::systemAudio && status == SetupStatus::waiting) {
        // System audio is the only waiting step that gets a button, which asks again whether the
        // grant has arrived.
        state.trailing = Trailing::action;
        state.actionTitle = checkAgainTitle;
    }

    // The sound-system text replaces the step's own remedy entirely. It must be set before the
    // settings check below, which reads it.
    state.remedy = noSoundSystem ? std::optional(noSoundSystemText) : remedyText(step, status);
    // Amber only for denied or the sound-system case; every other status uses secondary, even when
    // there is no remedy.
    state.remedyTone = status == SetupStatus::denied || noSoundSystem ? ContentTone::amber : ContentTone::secondary;
    if (step == SetupStep::hotkey && status == SetupStatus::waiting)
        state.conflictNote = conflictText;
    // The form shows for pending, waiting and denied alike and goes away only once sign-in is
    // satisfied.
    state.showsSignInForm = step == SetupStep::signIn && status != SetupStatus::satisfied;
    // Notifications are denied only where nothing shows them, which no settings pane changes.
    const bool settingsCanHelp = !(step == SetupStep::notifications && status == SetupStatus::denied);
    // Pending steps are moved on by their button, so only denied and waiting steps get a settings
    // link, and never sign-in or the shortcut.
    if ((status == SetupStatus::denied || status == SetupStatus::waiting) && settingsCanHelp)
        state.link = stepSettingsLink(step);
    // Without a settings program the link is always dropped. A written instruction replaces it
    // unless the remedy already quotes that pane's settings path.
    if (state.link && !settingsProgramInstalled) {
        const SystemSettingsPane pane = state.link->pane;
        if (!state.remedy || !state.remedy->contains(IssueRowContent::settingsPathText(pane)))
            state.settingsInstruction = IssueRowContent::settingsInstruction(pane);
        state.link.reset();
    }
    // The error is kept only for start at login, and an empty string counts as no error.
    if (step == SetupStep::launchAtLogin && loginItemError && !loginItemError->isEmpty())
        state.error = loginItemError;
    return state;
}

} // namespace velmora
