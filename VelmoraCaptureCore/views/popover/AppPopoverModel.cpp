#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/app/AppUpdater.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/recorder/RecordingStoring.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionModel.h"

#include <algorithm>

namespace velmora {

AppPopoverModel::AppPopoverModel(AppModel &model, QObject *parent)
    : PopoverModel(parent)
    , m_model(model)
{
    auto forward = [this] { emit changed(); };
    connect(&model, &AppModel::captureFaultChanged, this, forward);
    connect(&model, &AppModel::isPausedChanged, this, forward);
    connect(&model, &AppModel::attentionCountChanged, this, forward);
    connect(&model, &AppModel::activationRequested, this, &PopoverModel::activationRequested);
    connect(&model.session(), &SessionModel::isSignedInChanged, this, forward);
    connect(&model.session(), &SessionModel::isRestoredChanged, this, forward);
    connect(&model.recorder(), &Recorder::stateChanged, this, forward);
    connect(&model.recorder(), &Recorder::levelsChanged, this, &PopoverModel::levelsChanged);
    connect(&model.delivery(), &DeliveryCoordinator::pendingChanged, this, forward);
    connect(&model.account(), &AccountStatus::effectiveSummaryChanged, this, forward);
    connect(&model.account(), &AccountStatus::isSuperuserChanged, this, forward);
    connect(&model.developer(), &DeveloperOverrides::subscriptionChanged, this, forward);
    connect(&model.updates(), &AppUpdater::isInstallPostponedChanged, this, forward);
    // Visit failures are read from the issue log.
    connect(&model.issueLog(), &IssueLog::entriesChanged, this, forward);
    connect(&model.audit(), &StrandedAudioAudit::strandedChanged, this, forward);
}

bool AppPopoverModel::isSignedIn() const
{
    return m_model.session().isSignedIn();
}

bool AppPopoverModel::isSessionRestored() const
{
    return m_model.session().isRestored();
}

const Recorder::State &AppPopoverModel::recorderState() const
{
    return m_model.recorder().state();
}

const Recorder::Levels &AppPopoverModel::levels() const
{
    return m_model.recorder().levels();
}

bool AppPopoverModel::isPaused() const
{
    return m_model.isPaused();
}

std::optional<QString> AppPopoverModel::captureFault() const
{
    return m_model.captureFault();
}

QList<CaptureIssue> AppPopoverModel::visitFailures() const
{
    return m_model.visitFailures();
}

QList<LaunchPreflight::Problem> AppPopoverModel::preflightProblems() const
{
    return m_model.preflightProblems();
}

std::optional<API::SubscriptionSummary> AppPopoverModel::effectiveSummary() const
{
    return m_model.account().effectiveSummary();
}

bool AppPopoverModel::isSuperuser() const
{
    return m_model.account().isSuperuser();
}

bool AppPopoverModel::isPlanSimulated() const
{
    return m_model.account().overrides().subscription().has_value();
}

bool AppPopoverModel::hasPendingRecordings() const
{
    return !m_model.delivery().pending().isEmpty();
}

int AppPopoverModel::attentionCount() const
{
    return m_model.attentionCount();
}

bool AppPopoverModel::isUpdateWaiting() const
{
    return m_model.updates().isInstallPostponed();
}

std::optional<QString> AppPopoverModel::quitWarning() const
{
    return quitWarningText(m_model.isPaused(), m_model.recorder().state().is(Recorder::State::Case::capturing),
        m_model.recorder().state().is(Recorder::State::Case::mixing), m_model.delivery().pending());
}

std::optional<QString> AppPopoverModel::quitWarningText(
    bool paused, bool recording, bool processing, const QList<Recording> &pending)
{
    if (paused)
        return QStringLiteral("A visit is paused. Quitting will end it.");
    if (recording)
        return QStringLiteral("A visit is still recording. Quitting will end it.");
    if (processing)
        return QStringLiteral("A visit is still being processed. Quitting will interrupt it.");
    const auto waiting = std::count_if(pending.begin(), pending.end(),
        [](const Recording &recording) { return recording.state.kind() == Recording::State::Case::awaitingUpload; });
    if (waiting == 0)
        return std::nullopt;
    const bool one = waiting == 1;
    return QStringLiteral("%1 visit%2 %3 not reached Velmora yet. %4 will retry next time you open the app.")
        .arg(waiting)
        .arg(one ? QString() : QStringLiteral("s"), one ? QStringLiteral("has") : QStringLiteral("have"),
            one ? QStringLiteral("It") : QStringLiteral("They"));
}

QString AppPopoverModel::appVersion() const
{
    return m_model.appVersion();
}

void AppPopoverModel::refreshLevels()
{
    m_model.recorder().refreshLevels();
}

void AppPopoverModel::scanStrandedAudio()
{
    m_model.audit().scan();
}

void AppPopoverModel::refreshAccount()
{
    refreshAccount(QPointer<AppModel>(&m_model));
}

QCoro::Task<> AppPopoverModel::refreshAccount(QPointer<AppModel> model)
{
    // One refresh at a time; the recent list is rebuilt either way.
    if (model->account().state().kind != AccountStatus::State::Case::loading)
        co_await model->account().refresh();
    if (model)
        model->recent().rebuild(model->store().all());
}

} // namespace velmora
