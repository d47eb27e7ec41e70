#pragma once

#include "VelmoraCaptureCore/app/SetupStep.h"
#include "VelmoraCaptureCore/diagnostics/SystemSettingsPane.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"
#include "VelmoraCaptureCore/views/setup/SetupSymbol.h"

#include <QString>

#include <optional>

namespace velmora {

/// Everything one setup step's row shows, decided from the step, its status, the step whose action runs,
/// the last failure to turn on start at login and whether a microphone request went unanswered. A
/// missing status reads as pending throughout.
struct SetupStepRowState
{
    /// What sits at the end of the heading line.
    enum class Trailing { none, recorder, progress, action };

    struct SettingsLink
    {
        QString label;
        SystemSettingsPane pane;
        bool operator==(const SettingsLink &) const = default;
    };

    SetupStatus status = SetupStatus::pending;
    SetupSymbol::Name symbol = SetupSymbol::Name::circle;
    ContentTone symbolTone = ContentTone::secondary;
    QString title;
    QString explanation;
    QString statusWords;
    /// The title, ", " and the status words.
    QString accessibleLabel;
    Trailing trailing = Trailing::none;
    /// The button's title when trailing is action.
    QString actionTitle;
    std::optional<QString> remedy;
    ContentTone remedyTone = ContentTone::secondary;
    /// The amber note under a shortcut that another application holds.
    std::optional<QString> conflictNote;
    bool showsSignInForm = false;
    std::optional<SettingsLink> link;
    /// Where to go, in place of the link, on a desktop with no settings program to open the page; none
    /// when the remedy already names the place.
    std::optional<QString> settingsInstruction;
    /// Why start at login could not be turned on; shown until the next refresh clears it.
    std::optional<QString> error;

    bool operator==(const SetupStepRowState &) const = default;

    /// microphoneUnanswered: the last microphone request found no sound server (FirstRunModel).
    static SetupStepRowState make(SetupStep step, std::optional<SetupStatus> status,
        std::optional<SetupStep> working = std::nullopt, std::optional<QString> loginItemError = std::nullopt,
        bool settingsProgramInstalled = true, bool microphoneUnanswered = false);

    static QString stepTitle(SetupStep step);
    static QString stepExplanation(SetupStep step);
    /// None for the steps acted on through their own controls (sign-in, shortcut).
    static std::optional<QString> stepActionTitle(SetupStep step);
    static QString stepStatusWords(SetupStep step, SetupStatus status);
    /// The desktop settings page that can move the step forward; none for sign-in and the shortcut.
    static std::optional<SettingsLink> stepSettingsLink(SetupStep step);

    static inline const QString checkAgainTitle = QStringLiteral("Check Again");
    /// Why a microphone request changed nothing: without a sound server the button could only ask again.
    static inline const QString noSoundSystemText
        = QStringLiteral("Velmora can't reach this computer's sound system, so it can't use the microphone. Log out "
                         "and back in, or ask whoever looks after this computer to check that PulseAudio or "
                         "PipeWire is running, then check again.");
    static inline const QString noSoundSystemWords = QStringLiteral("can't reach the sound system");
    static inline const QString conflictText = QStringLiteral(
        "Another app is already using this shortcut, so Velmora never sees it. Record a different one above.");
};

} // namespace velmora
