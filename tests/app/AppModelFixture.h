#pragma once

#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tests/support/Coro.h"
#include "tests/support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "Platform/StorageLocations.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>

namespace velmora::test {

inline constexpr auto clinician = "clinician@example.test";
inline constexpr auto password = "pw-for-tests";

/// The application model on the test services' keychain, its service the emulator, its data in a folder of
/// the test's own.
class AppModelFixture : public ::testing::Test
{
protected:
    /// The accounts the emulator knows, each with the test password.
    explicit AppModelFixture(std::initializer_list<const char *> accounts = { clinician })
        : m_accounts(accounts)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(emulator.isListening());
        for (const char *account : m_accounts)
            emulator.addAccount({ QString::fromLatin1(account), {}, QString::fromLatin1(password), {},
                emulator::ServiceEmulator::defaultProfile() });
        KeychainTokenStore().clear();
    }
    void TearDown() override
    {
        // The restore reads the keychain on a worker thread that must not outlive the services.
        if (model)
            waitUntil([&] { return model->session().isRestored(); });
        model.reset();
        KeychainTokenStore().clear();
    }

    /// The application's configuration with the emulator for its service, no crash reporting and no call
    /// watching.
    AppModel::Configuration configuration() const
    {
        AppModel::Configuration configuration;
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        return configuration;
    }

    /// A finished visit of the account awaiting upload, its mix written into the recordings folder as
    /// fileName, and stored in the index there.
    Recording storeVisit(std::optional<QString> account, const QString &fileName)
    {
        Recording recording;
        recording.id = QUuid::createUuid();
        recording.startedAt = Date::now().addingSeconds(-120);
        recording.endedAt = recording.startedAt.addingSeconds(60);
        recording.state = Recording::State::awaitingUpload();
        recording.startMode = CaptureMode::visit;
        if (account)
            recording.account = Recording::accountHash(*account);
        const QString folder = StorageLocations::recordingsFolderURL();
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(fileName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32 * 1024, '\1'));
        file.close();
        MixResult mix;
        mix.url = QUrl::fromLocalFile(path);
        mix.frames = 16000 * 60;
        mix.duration = 60.0;
        mix.contributed = { SourceKind::systemAudio, SourceKind::microphone };
        recording.mixed = mix;
        CaptureQuality quality;
        quality.visitDuration = 60.0;
        quality.mixedDuration = 60.0;
        quality.droppedSamples = { { SourceKind::systemAudio, 0 }, { SourceKind::microphone, 0 } };
        quality.sleptSeconds = 0.0;
        recording.quality = quality;
        if (model) {
            model->delivery().store().upsert(recording);
        } else {
            IssueReporter issues;
            RecordingStore(folder, issues).upsert(recording);
        }
        return recording;
    }

    TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    std::unique_ptr<AppModel> model;

private:
    std::vector<const char *> m_accounts;
};

} // namespace velmora::test
