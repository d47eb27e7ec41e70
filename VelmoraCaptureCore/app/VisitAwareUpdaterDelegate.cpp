/*
 * Asks a supplied predicate whether a visit is in progress. While it answers yes, update checks
 * get the refusal error, and a found update's announce closure is held back. visitEnded() then
 * releases the held closure once. onPostponementChange is told on each hold and each release.
 */
#include "VelmoraCaptureCore/app/VisitAwareUpdaterDelegate.h"

#include "Platform/Log.h"

namespace velmora {

VisitAwareUpdaterDelegate::VisitAwareUpdaterDelegate(VisitInProgress isVisitInProgress)
    : m_isVisitInProgress(std::move(isVisitInProgress))
{
}

std::optional<UpdateController::Error> VisitAwareUpdaterDelegate::mayPerformUpdateCheck()
{
    if (!m_isVisitInProgress())
        return std::nullopt;
    qCInfo(lcAppUpdater) << "Update check declined: a visit is in progress";
    return UpdateController::Error { refusalDomain, refusalCode, refusalMessage };
}

bool VisitAwareUpdaterDelegate::shouldPostponeAnnouncement(
    const UpdateController::Update &, std::function<void()> announce)
{
    if (!m_isVisitInProgress())
        return false;
    qCInfo(lcAppUpdater) << "Update relaunch postponed: a visit is in progress";
    // Only one closure is held, so a second postponement before visitEnded() replaces the first.
    m_postponedInstall = std::move(announce);
    if (onPostponementChange)
        onPostponementChange(true);
    return true;
}

void VisitAwareUpdaterDelegate::visitEnded()
{
    if (!m_postponedInstall)
        return;
    // Cleared before it runs, so that a postponement it causes is kept.
    auto install = std::exchange(m_postponedInstall, nullptr);
    if (onPostponementChange)
        onPostponementChange(false);
    qCInfo(lcAppUpdater) << "Visit ended; resuming the postponed update install";
    install();
}

} // namespace velmora
