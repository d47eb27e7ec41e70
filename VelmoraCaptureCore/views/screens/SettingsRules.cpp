/*
 * Pure functions that turn model values into the settings rows' texts, notes and enabled states.
 * None keeps any state, so each can be called again on every change.
 */
#include "VelmoraCaptureCore/views/screens/SettingsRules.h"

namespace velmora {

QString SettingsRules::issuesTitle(int issueCount)
{
    // Zero and negative counts both give the bare title.
    if (issueCount <= 0)
        return QStringLiteral("Issues");
    return QStringLiteral("Issues (") + QString::number(issueCount) + QLatin1Char(')');
}

QString SettingsRules::buttonLabel(const QString &text)
{
    QString label = text;
    // Doubling each ampersand makes "A&B" show as written, instead of underlining B as a mnemonic.
    label.replace(QLatin1Char('&'), QLatin1String("&&"));
    return label;
}

QString SettingsRules::shortcutLabel(const std::optional<QString> &displayText)
{
    return displayText ? buttonLabel(*displayText) : setShortcutText;
}

QString SettingsRules::shortcutAccessibleName(const std::optional<QString> &displayText)
{
    // The accessible name uses the raw text, since only the visible label needs its ampersands
    // doubled.
    return displayText ? QStringLiteral("Keyboard shortcut, ") + *displayText
                       : QStringLiteral("Set a keyboard shortcut");
}

std::optional<QString> SettingsRules::shortcutNote(const std::optional<QString> &displayText, bool isRegistered)
{
    if (displayText && !isRegistered)
        return shortcutConflictText;
    return std::nullopt;
}

std::optional<SettingsRules::Note> SettingsRules::callPromptsNote(
    bool notificationsDenied, bool notificationsAreTransient)
{
    // Denied takes precedence over transient: when both are true, only the warning note that
    // notifications are off is given.
    if (notificationsDenied)
        return Note { notificationsOffText, true };
    if (notificationsAreTransient)
        return Note { transientNotificationsText, false };
    return std::nullopt;
}

QString SettingsRules::updatesCaption(bool hasController)
{
    return hasController ? updatesFromFeedText : updatesFromPackagesText;
}

bool SettingsRules::canCheckNow(bool hasController, bool canCheckForUpdates, bool visitInProgress)
{
    return hasController && canCheckForUpdates && !visitInProgress;
}

QString SettingsRules::checkNowHelp(bool visitInProgress)
{
    return visitInProgress ? updatesBlockedHelp : checkForUpdatesHelp;
}

} // namespace velmora
