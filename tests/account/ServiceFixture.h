#pragma once

#include "Platform/NetworkMonitor.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/CallCoordinating.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/service/SignOutRecord.h"
#include "VelmoraCaptureCore/service/TokenStoring.h"
#include "VelmoraCaptureCore/service/VelmoraAPI.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "tests/support/FakeTokenStore.h"

#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::test {

inline constexpr auto clinician = "clinician@example.test";
inline constexpr auto colleague = "colleague@example.test";
inline constexpr auto coded = "coded@example.test";
inline constexpr auto password = "pw-for-tests";
inline constexpr auto verificationCode = "246810";

class FakeCallCoordinator : public CallCoordinating
{
public:
    void reevaluate() override { ++reevaluations; }
    void reset() override { ++resets; }

    int reevaluations = 0;
    int resets = 0;
};

/// Waits that a test releases one by one, recording what the retry loop asked for.
class GatedSleeper
{
public:
    DeliveryCoordinator::Sleeper sleeper()
    {
        return [this](DeliveryCoordinator::Wait wait, CancellationToken token) { return hold(this, wait, token); };
    }
    /// Lets the oldest held wait end.
    void release() { ++released; }

    std::vector<DeliveryCoordinator::Wait> waits;
    std::size_t released = 0;

private:
    static QCoro::Task<bool> hold(GatedSleeper *self, DeliveryCoordinator::Wait wait, CancellationToken token);
};

/// The service objects as the application builds them, against the service emulator, with a temporary
/// recordings folder and a network monitor the test drives.
class ServiceFixture : public ::testing::Test
{
protected:
    ServiceFixture();
    void SetUp() override;
    void TearDown() override;

    /// Builds the client, the models and the coordinator; tokens may be replaced before.
    void build(DeliveryCoordinator::Options options = {});
    void signIn(const char *account = clinician);

    /// A finished visit awaiting upload, its mixed file written, saved in the store.
    Recording addVisit(std::optional<QString> account = std::nullopt, const QString &label = {});
    std::vector<CaptureIssue> takeIssues();
    bool stored(const QUuid &id) const;
    QString settingsFile() const { return settings.filePath(QStringLiteral("VelmoraCapture.conf")); }
    /// Where the record goes when the settings cannot take it (the application's is beside the recordings
    /// index); a folder of its own, so that a test can make it unwritable and leave the store alone.
    QString secondRecordFile() const { return secondPlace.filePath(QStringLiteral("sign-out-owed.conf")); }
    /// Whether the record, in either file, says that a sign-out still owes the keychain its removal.
    bool signOutOwed() const { return SignOutRecord(settingsFile(), secondRecordFile()).isOwed(); }

    emulator::ServiceEmulator emulator;
    QTemporaryDir folder;
    /// The settings the client keeps across launches, as the application's settings file does.
    QTemporaryDir settings;
    QTemporaryDir secondPlace;
    std::shared_ptr<TokenStoring> tokens = std::make_shared<FakeTokenStore>();
    IssueReporter issues;
    IssueReporter::Stream reported = issues.subscribe();
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<NetworkMonitor> network;
    std::unique_ptr<VelmoraAPI> api;
    std::unique_ptr<DeveloperOverrides> overrides;
    std::unique_ptr<AccountStatus> account;
    std::unique_ptr<RecentFeed> recent;
    std::unique_ptr<DeliveryCoordinator> delivery;
    FakeCallCoordinator calls;
    std::unique_ptr<SessionModel> session;
    int sessionExpiredCalls = 0;
    int visitCount = 0;
};

} // namespace velmora::test
