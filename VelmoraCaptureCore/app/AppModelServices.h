#pragma once

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/app/AppUpdater.h"
#include "VelmoraCaptureCore/app/LaunchPreflight.h"
#include "VelmoraCaptureCore/app/LoginItemModel.h"

#include "Platform/NetworkMonitor.h"
#include "Platform/SleepMonitor.h"
#include "VelmoraCaptureCore/calls/CallCoordinator.h"
#include "VelmoraCaptureCore/calls/CallNotifier.h"
#include "VelmoraCaptureCore/calls/CallPromptBanner.h"
#include "VelmoraCaptureCore/capture/AudioDeviceMonitor.h"
#include "VelmoraCaptureCore/capture/MicRecorder.h"
#include "VelmoraCaptureCore/capture/SystemAudioTap.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/CallCoordinating.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/service/TokenStoring.h"
#include "VelmoraCaptureCore/service/VelmoraAPI.h"

#include <QPointer>

#include <memory>

namespace velmora {

/// The call coordinator as the sign-in sees it.
class SessionCallsAdapter final : public CallCoordinating
{
public:
    std::function<void()> onReevaluate;
    std::function<void()> onReset;
    void reevaluate() override
    {
        if (onReevaluate)
            onReevaluate();
    }
    void reset() override
    {
        if (onReset)
            onReset();
    }
};

/// Every long-lived service, in the order the factory builds them; destroyed in the reverse order.
struct AppModel::Services
{
    std::shared_ptr<IssueReporter> issues;
    std::shared_ptr<TokenStoring> tokens;
    std::unique_ptr<VelmoraAPI> api;
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<DeveloperOverrides> developer;
    std::unique_ptr<AccountStatus> account;
    std::shared_ptr<SystemAudioTap> tap;
    std::shared_ptr<MicRecorder> microphone;
    std::unique_ptr<AudioDeviceMonitor> deviceMonitor;
    std::unique_ptr<SleepMonitor> sleep;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<NetworkMonitor> network;
    std::unique_ptr<DeliveryCoordinator> delivery;
    std::unique_ptr<RecentFeed> recent;
    std::unique_ptr<CallNotifier> notifier;
    std::unique_ptr<CallPromptBanner> banner;
    std::unique_ptr<CallCoordinator> calls;
    SessionCallsAdapter sessionCalls;
    std::unique_ptr<LoginItemModel> loginItem;
    std::unique_ptr<IssueLog> issueLog;
    std::unique_ptr<StrandedAudioAudit> audit;
    std::unique_ptr<AppUpdater> updates;
    std::unique_ptr<SessionModel> session;

    /// The account of the visit being started, taken from the session when the start was asked for: the
    /// recorder stamps the visit with it, whatever the session has become by then.
    std::optional<QString> visitAccount;

    /// The model the services' closures lead back to; empty until the model exists and once it is gone.
    std::shared_ptr<QPointer<AppModel>> model = std::make_shared<QPointer<AppModel>>();

    void build(const Configuration &configuration, const QString &recordingsFolder);
    void bindModel(AppModel *owner) { *model = owner; }
};

} // namespace velmora
