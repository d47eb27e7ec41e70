/*
 * Answers the quit warning and the attention count, refreshes the account along with the recent
 * feed, and opens the recordings folder. The two account methods differ only in whether a refresh
 * already under way is awaited again.
 */
#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/app/QuitWarning.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionModel.h"

#include "Platform/StorageLocations.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace velmora {

std::optional<QString> AppModel::quitWarning() const
{
    const Recorder::State &state = recorder().state();
    // The account name is passed only while signed in.
    const std::optional<QString> signedIn = session().isSignedIn() ? session().accountName() : std::nullopt;
    return QuitWarning::text(isPaused(), state.is(Recorder::State::Case::capturing),
        state.is(Recorder::State::Case::mixing), delivery().pending(), signedIn, session().isSignOutAtRisk());
}

int AppModel::attentionCount() const
{
    // Stranded recordings plus issue digest entries, each counted once.
    return int(audit().stranded().size() + issueLog().digest().size());
}

QCoro::Task<> AppModel::refreshAccount()
{
    QPointer<AppModel> self(this);
    // A refresh already under way answers for this one too.
    if (account().state().kind != AccountStatus::State::Case::loading)
        co_await account().refresh();
    // The model may be destroyed while the refresh is awaited, so nothing further runs then.
    if (!self)
        co_return;
    // Afterwards the recent feed is rebuilt from every stored delivery.
    recent().rebuild(delivery().store().all());
}

QCoro::Task<> AppModel::loadAccount()
{
    QPointer<AppModel> self(this);
    // Unlike refreshAccount(), this always starts a refresh, even while one is loading.
    co_await account().refresh();
    if (!self)
        co_return;
    recent().rebuild(delivery().store().all());
}

void AppModel::openRecordingsFolder()
{
    const QString &folder = recordingsDirectory();
    try {
        // Creates the folder first; on failure a visitStoreFailed issue is reported and no program
        // is asked to open it.
        StorageLocations::createPrivateFolder(folder);
    } catch (const StorageLocations::FolderError &error) {
        // Opening a folder that is not there would show nothing and say nothing.
        issues().report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::visitStoreFailed,
            QStringLiteral("The recordings folder could not be opened because it could not be created."),
            { { QStringLiteral("error"), error.message() } }));
        return;
    }
    // A refusal to open is only logged.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qCWarning(lcAppModel, "No program opened the recordings folder");
}

} // namespace velmora
