/*
 * Adapts the application's stranded-audio audit, issue log, recent feed, delivery coordinator and
 * optional recorder to the issues screen model. Reads pass through to those services, and their
 * change signals are re-emitted as the model's own. Desktop actions go through the injected
 * callbacks; file reveal falls back to FileReveal, and the other actions do nothing when their
 * callback is empty. Recorder state changes are narrowed to changes of phase, so the screen hears
 * only when a visit starts or ends.
 */
#include "VelmoraCaptureCore/views/screens/AppIssuesScreenModel.h"

#include "Platform/FileReveal.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"

namespace velmora {

AppIssuesScreenModel::AppIssuesScreenModel(Services services, Actions actions, QObject *parent)
    : IssuesScreenModel(parent)
    , m_services(services)
    , m_actions(std::move(actions))
{
    connect(&services.audit, &StrandedAudioAudit::strandedChanged, this, &IssuesScreenModel::strandedChanged);
    connect(&services.issueLog, &IssueLog::digestChanged, this, &IssuesScreenModel::digestChanged);
    connect(&services.feed, &RecentFeed::entriesChanged, this, &IssuesScreenModel::recentEntriesChanged);
    if (Recorder *recorder = services.recorder) {
        // phase starts as the state's kind at the moment of connecting and is kept inside the
        // mutable lambda from one call to the next.
        connect(recorder, &Recorder::stateChanged, this, [this, recorder, phase = recorder->state().kind()]() mutable {
            // Pauses change the state too; only a change of phase starts or ends a visit.
            const auto now = recorder->state().kind();
            if (now == phase)
                return;
            phase = now;
            emit visitStartedOrEnded();
        });
    }
}

const QList<StrandedRecording> &AppIssuesScreenModel::stranded() const
{
    return m_services.audit.stranded();
}

const QList<IssueGroup> &AppIssuesScreenModel::digest() const
{
    return m_services.issueLog.digest();
}

const QList<RecentEntry> &AppIssuesScreenModel::recentEntries() const
{
    return m_services.feed.entries();
}

void AppIssuesScreenModel::scan()
{
    m_services.audit.scan();
}

void AppIssuesScreenModel::deleteStranded(const StrandedRecording &item)
{
    m_services.audit.deleteFile(item);
}

void AppIssuesScreenModel::revealFile(const QUrl &file)
{
    // An empty callback falls back to FileReveal, so revealing a file still works without one.
    if (m_actions.revealFile)
        m_actions.revealFile(file);
    else
        FileReveal::reveal(file);
}

void AppIssuesScreenModel::revealRecordingsFolder()
{
    if (m_actions.revealRecordingsFolder)
        m_actions.revealRecordingsFolder();
}

void AppIssuesScreenModel::openSettingsPane(SystemSettingsPane pane)
{
    if (m_actions.openSettingsPane)
        m_actions.openSettingsPane(pane);
}

bool AppIssuesScreenModel::canOpenSettingsPane(SystemSettingsPane pane) const
{
    // Both callbacks must be set. An opener without the check, or a check without an opener,
    // answers false.
    return m_actions.openSettingsPane && m_actions.canOpenSettingsPane && m_actions.canOpenSettingsPane(pane);
}

void AppIssuesScreenModel::retryUploads()
{
    // The coroutine is started and its task dropped, so retryUploads does not wait for the sweep.
    // The QPointer is checked once at the start and skips the sweep if the coordinator is already
    // gone.
    [](QPointer<DeliveryCoordinator> delivery) -> QCoro::Task<> {
        if (delivery)
            co_await delivery->sweep();
    }(&m_services.delivery);
}

} // namespace velmora
