/*
 * Implements the screen models for recent, issues and settings as setters that store values and
 * emit change signals. The recent feed's setters skip equal values; the issues and settings
 * setters always emit. The recent model's refresh and remove complete at once while recording the
 * request. setLaunchesAtLogin either applies the change or, when refuseLoginItem is set, stores an
 * error instead.
 */
#include "tools/screen-renderer/StandInScreenModels.h"

namespace velmora {

void StandInRecentScreenModel::setState(RecentFeed::State state)
{
    // An equal state emits nothing.
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

void StandInRecentScreenModel::setEntries(QList<RecentEntry> entries)
{
    // An equal list of entries emits nothing.
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

QCoro::Task<> StandInRecentScreenModel::refresh()
{
    // Completes at once and only counts the call.
    ++refreshes;
    co_return;
}

QCoro::Task<> StandInRecentScreenModel::remove(RecentEntry entry)
{
    // Keeps the entry without removing it from m_entries.
    removed.append(std::move(entry));
    co_return;
}

void StandInIssuesScreenModel::setStranded(QList<StrandedRecording> stranded)
{
    // Emits even when the list is unchanged.
    m_stranded = std::move(stranded);
    emit strandedChanged();
}

void StandInIssuesScreenModel::setDigest(QList<IssueGroup> digest)
{
    m_digest = std::move(digest);
    emit digestChanged();
}

void StandInIssuesScreenModel::setRecentEntries(QList<RecentEntry> entries)
{
    m_entries = std::move(entries);
    emit recentEntriesChanged();
}

void StandInSettingsModel::set(Values values)
{
    m_values = std::move(values);
    emit changed();
}

void StandInSettingsModel::clearLoginItemError()
{
    // Clears the error and emits changed, even if there was no error to clear.
    m_values.loginItemError.reset();
    emit changed();
}

void StandInSettingsModel::setLaunchesAtLogin(bool enabled)
{
    // Each request is recorded. Any earlier error is cleared first, so only this request's outcome
    // shows. A refusal stores a message that matches the direction and leaves launchesAtLogin
    // unchanged.
    loginItemChanges.append(enabled);
    m_values.loginItemError.reset();
    if (refuseLoginItem)
        m_values.loginItemError = enabled ? QStringLiteral("Velmora couldn't set itself to start at login.")
                                          : QStringLiteral("Velmora couldn't stop starting at login.");
    else
        m_values.launchesAtLogin = enabled;
    emit changed();
}

} // namespace velmora
