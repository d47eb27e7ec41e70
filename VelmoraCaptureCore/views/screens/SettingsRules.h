#pragma once

#include <QString>

#include <optional>

namespace velmora {

/// The texts and states of the settings rows that depend on what the models say.
class SettingsRules
{
public:
    SettingsRules() = delete;

    struct Note
    {
        QString text;
        bool isWarning = false;
        friend bool operator==(const Note &, const Note &) = default;
    };

    static inline const QString setShortcutText = QStringLiteral("Set a Shortcut…");
    static inline const QString shortcutConflictText = QStringLiteral(
        "Another app is already using this shortcut, so Velmora never sees it. Record a different one above.");
    static inline const QString notificationsOffText = QStringLiteral(
        "Nothing on this desktop is showing notifications, so call prompts only appear when you open this menu.");
    static inline const QString transientNotificationsText
        = QStringLiteral("Notifications on this desktop don't stay on screen until you answer them. A call prompt you "
                         "missed is still here when you open this menu.");
    static inline const QString updatesFromFeedText = QStringLiteral("Velmora checks for updates on its own.");
    static inline const QString updatesFromPackagesText
        = QStringLiteral("Velmora Capture gets its updates from your system's packages.");
    static inline const QString checkForUpdatesHelp = QStringLiteral("Check for a newer version of Velmora Capture.");
    static inline const QString updatesBlockedHelp
        = QStringLiteral("Velmora can't check for updates while a visit is in progress.");

    /// "Issues", or "Issues (N)" for a count above 0.
    static QString issuesTitle(int issueCount);
    /// A text from data as a button label: "&" doubled so that it shows and marks no mnemonic.
    static QString buttonLabel(const QString &text);
    /// The shortcut's display text, or "Set a Shortcut…" when none is stored.
    static QString shortcutLabel(const std::optional<QString> &displayText);
    static QString shortcutAccessibleName(const std::optional<QString> &displayText);
    /// Only a stored shortcut that is not registered with the system conflicts.
    static std::optional<QString> shortcutNote(const std::optional<QString> &displayText, bool isRegistered);
    /// Notifications off first; else the note for notifications that leave the screen by themselves.
    static std::optional<Note> callPromptsNote(bool notificationsDenied, bool notificationsAreTransient);
    /// What the updates row says: a build without an update controller is updated by the system.
    static QString updatesCaption(bool hasController);
    /// Needs an update controller, a check the updater allows now, and no visit capturing or mixing.
    static bool canCheckNow(bool hasController, bool canCheckForUpdates, bool visitInProgress);
    static QString checkNowHelp(bool visitInProgress);
};

} // namespace velmora
