/*
 * Builds the application model's long-lived services in dependency order, handing each one
 * references to those made before it. The API client, recording store and issue reporter feed the
 * recorder, delivery coordinator and recent feed. The call coordinator, login item, updater and
 * session come last. Closures reach back to the model only through the shared QPointer in model,
 * or they capture the API client, account status, recorder or these services. issues must be set
 * before build runs, because it is dereferenced throughout.
 */
#include "VelmoraCaptureCore/app/AppModelServices.h"

#include "Platform/MainThread.h"
#include "VelmoraCaptureCore/service/CachingTokenStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SignOutRecord.h"

#include <QDir>

namespace velmora {

void AppModel::Services::build(const Configuration &configuration, const QString &recordingsFolder)
{
    tokens = std::make_shared<CachingTokenStore>(std::make_unique<KeychainTokenStore>());

    VelmoraAPI::Options apiOptions;
    if (!configuration.apiBase.isEmpty())
        apiOptions.base = configuration.apiBase;
    // Beside the recordings index: a folder the application must be able to write anyway.
    apiOptions.signOutRecordSecondFile = QDir(recordingsFolder).filePath(SignOutRecord::secondFileName);
    // The closure copies the shared pointer, so it never dangles. The QPointer inside is null
    // until bindModel runs and after the model is destroyed, and a sign-out heard then is dropped.
    const std::shared_ptr<QPointer<AppModel>> owner = model;
    api = std::make_unique<VelmoraAPI>(
        tokens, issues.get(),
        [owner] {
            // Any thread: the session hears of it on a later turn of the GUI thread.
            postToMainThread([owner] {
                if (AppModel *model = *owner)
                    model->session().serverSignedOut();
            });
        },
        apiOptions);

    store = std::make_unique<RecordingStore>(recordingsFolder, *issues);
    developer = std::make_unique<DeveloperOverrides>();
    account = std::make_unique<AccountStatus>(*api, *developer);

    tap = std::make_shared<SystemAudioTap>(issues);
    microphone = std::make_shared<MicRecorder>(issues);
    deviceMonitor = std::make_unique<AudioDeviceMonitor>(issues);
    sleep = std::make_unique<SleepMonitor>();
    recorder = std::make_unique<Recorder>(
        Recorder::Sources { tap, microphone }, *deviceMonitor, *sleep, *store, *issues, recordingsFolder);
    VelmoraAPI *client = api.get();
    const auto signedInAccount = [client] { return client->accountName(); };
    // Captures this, so the recorder reads visitAccount at the moment it asks. With no visit
    // account set, no hash is given.
    recorder->setAccountHashSource([this]() -> std::optional<QString> {
        if (visitAccount)
            return Recording::accountHash(*visitAccount);
        return std::nullopt;
    });

    network = std::make_unique<NetworkMonitor>();
    delivery = std::make_unique<DeliveryCoordinator>(*store, *api, *issues, *network, signedInAccount);
    AccountStatus *status = account.get();
    recent = std::make_unique<RecentFeed>(
        *api, *store, *issues, [status] { return AppModel::heldReason(*status); }, signedInAccount);
    // The undelivered local visits show before any network call.
    recent->rebuild(store->all());

    notifier = std::make_unique<CallNotifier>();
    banner = std::make_unique<CallPromptBanner>(*notifier);
    calls = std::make_unique<CallCoordinator>(*banner);
    // Guarded by a QPointer, so the adapter's closures do nothing once the coordinator is
    // destroyed.
    QPointer<CallCoordinator> coordinator = calls.get();
    sessionCalls.onReevaluate = [coordinator] {
        if (coordinator)
            coordinator->reevaluate();
    };
    sessionCalls.onReset = [coordinator] {
        if (coordinator)
            coordinator->reset();
    };

    loginItem = std::make_unique<LoginItemModel>(*issues);
    loginItem->refresh();

    issueLog = std::make_unique<IssueLog>(IssueLog::defaultLimit);
    audit = std::make_unique<StrandedAudioAudit>(*store, *issues, recordingsFolder);
    recorder->setStrandedAudioAudit(audit.get());
    Recorder *visits = recorder.get();
    // The updater counts any recorder state other than idle as a visit in progress.
    updates = std::make_unique<AppUpdater>([visits] { return !visits->state().is(Recorder::State::Case::idle); });
    session = std::make_unique<SessionModel>(*api, sessionCalls, *account, *recent, *delivery);
}

} // namespace velmora
