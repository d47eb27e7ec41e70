/*
 * Runs the application model end to end against the service emulator, with its data and settings
 * in temporary folders: it launches the model, the popover content and the setup window, then
 * clicks through first run, sign-in with a code, a visit recorded from two played tones, delivery,
 * the Recent screen and sign-out. SetUp points XDG_CONFIG_HOME at a fresh folder and clears the
 * keychain tokens. TearDown destroys the views before the models they were built over. The test
 * then checks the emulator's request log, the stored WAV (analysed with Sound) and the keychain
 * items left behind.
 */
#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/screens/RecentRow.h"
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "VelmoraCaptureCore/views/setup/AppSetupWindowModel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "JourneySupport.h"

#include "support/Coro.h"
#include "support/QStringPrinter.h"
#include "support/Services.h"
#include "support/TemporaryDataHome.h"
#include "support/TonePlayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

const QString micFeed = QStringLiteral("mic-feed");
const QString speakers = QStringLiteral("speakers");
constexpr auto clinician = "clinician@example.test";
constexpr auto password = "pw-for-tests";
constexpr auto code = "246810";

// Polls with waitUntil's default timeout for a visible child with this object name. If several are
// visible, the last one in findChildren order wins; if the wait times out, it returns nullptr and
// the caller asserts on that.
template<typename T = QWidget> T *find(const QWidget &in, const QString &name)
{
    T *found = nullptr;
    waitUntil([&] {
        // Reset on each poll, so a widget that was visible earlier but has since hidden is not
        // returned.
        found = nullptr;
        for (T *candidate : in.findChildren<T *>(name))
            if (candidate->isVisible())
                found = candidate;
        return found != nullptr;
    });
    return found;
}

// A failed ASSERT here leaves only this helper; the test goes on with the failure recorded and no
// click made.
void click(QAbstractButton *button)
{
    ASSERT_TRUE(button);
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
}

/// The application as main() builds it, less the tray: the application model over the emulator with its
/// own data and settings folders, the popover's content and the setup window.
class JourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        ASSERT_TRUE(emulator.isListening());
        ASSERT_TRUE(settingsHome.isValid());
        // The settings file lands in the fresh folder, so the first-run flag starts unset; the
        // check that the first run is shown only once depends on this.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome.path()));
        KeychainTokenStore().clear();
    }
    void TearDown() override
    {
        // Views go first: content refers to face, firstRun to setup, and face and setup to the
        // model.
        content.reset();
        firstRun.reset();
        setup.reset();
        face.reset();
        // The model is dropped only after its session reports restored, or after the wait times
        // out.
        if (model)
            waitUntil([&] { return model->session().isRestored(); });
        model.reset();
        KeychainTokenStore().clear();
        qunsetenv("XDG_CONFIG_HOME");
    }

    void launch()
    {
        AppModel::Configuration configuration;
        configuration.apiBase = QUrl(emulator.apiBaseURL());
        configuration.startsCrashReporting = false;
        configuration.watchesCalls = false;
        configuration.preflightProblems.emplace();
        model = AppModel::make(configuration);
        face = std::make_unique<AppPopoverModel>(*model);
        setup = std::make_unique<AppSetupWindowModel>(*model);
        firstRun = std::make_unique<FirstRunWindow>(*setup);
        content = std::make_unique<MenuContentView>(*face, [] {});
        // Without animation, screens switch at once, so find sees the new screen's widgets
        // straight away.
        content->setAnimated(false);
    }

    /// The routes each visit's upload was sent to.
    int uploads() const
    {
        int count = 0;
        for (const auto &request : emulator.requests())
            if (request.route.startsWith(QLatin1String("upload/")) && request.method == "PUT")
                ++count;
        return count;
    }

    TemporaryDataHome home;
    QTemporaryDir settingsHome;
    emulator::ServiceEmulator emulator;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppPopoverModel> face;
    std::unique_ptr<AppSetupWindowModel> setup;
    std::unique_ptr<FirstRunWindow> firstRun;
    std::unique_ptr<MenuContentView> content;
};

TEST_F(JourneyTest, FirstLaunchSignInWithACodeRecordAVisitSeeItDeliveredAndSignOut)
{
    emulator.addAccount({ QString::fromLatin1(clinician), {}, QString::fromLatin1(password), QString::fromLatin1(code),
        emulator::ServiceEmulator::defaultProfile() });
    launch();

    // The first launch opens the setup window; the next does not.
    ASSERT_TRUE(firstRun->showIfFirstRun());
    ASSERT_TRUE(firstRun->window());
    EXPECT_EQ(firstRun->window()->objectName(), "firstRunWindow");
    EXPECT_TRUE(firstRun->window()->isVisible());
    // A second window over the same setup model reads the flag the first call wrote, so it returns
    // false.
    EXPECT_FALSE(FirstRunWindow(*setup).showIfFirstRun()) << "shown once, remembered in the settings file";
    firstRun->window()->close();

    // Sign in from the popover, with the code the service asks for.
    content->show();
    QLineEdit *email = find<QLineEdit>(*content, QStringLiteral("email"));
    ASSERT_TRUE(email);
    QTest::keyClicks(email, QString::fromLatin1(clinician));
    QTest::keyClicks(find<QLineEdit>(*content, QStringLiteral("password")), QString::fromLatin1(password));
    click(find<QAbstractButton>(*content, QStringLiteral("signInButton")));
    QLineEdit *codeField = find<QLineEdit>(*content, QStringLiteral("code"));
    ASSERT_TRUE(codeField) << "the service asked for a code";
    EXPECT_FALSE(model->session().isSignedIn());
    QTest::keyClicks(codeField, QString::fromLatin1(code));
    click(find<QAbstractButton>(*content, QStringLiteral("verifyButton")));
    ASSERT_TRUE(waitUntil([&] { return model->session().isSignedIn(); }, 10s));

    // Start Visit; the clinician speaks for 5 s, the patient answers in the middle.
    click(find<QAbstractButton>(*content, QStringLiteral("startVisit")));
    // The tone starts only once capture is running, so its first second is not lost before
    // recording begins.
    ASSERT_TRUE(waitUntil([&] { return model->recorder().state().is(Recorder::State::Case::capturing); }, 10s));
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The clinician is a 440 Hz tone fed to the microphone source for 5 s.
    Tone voice(micFeed, 440.0, 5.0);
    ASSERT_TRUE(voice.waitUntilPlaying());
    waitUntil([&] { return sinceStart.elapsed() >= 2000; }, 5s);
    // Seconds since capture began at which the patient tone starts; its onset in the mix is
    // checked against this value.
    const double patientFrom = double(sinceStart.elapsed()) / 1000.0;
    {
        Tone patient(speakers, 1000.0, 1.5);
        ASSERT_TRUE(patient.waitUntilPlaying());
        // A predicate that is never true makes this a plain 2 s wait. The 1.5 s tone finishes
        // before the Tone goes out of scope.
        waitUntil([] { return false; }, 2000ms);
    }
    // Recording until about 6 s lets the 5 s voice finish inside the file, which is why the mix
    // must last more than 5 s.
    waitUntil([&] { return sinceStart.elapsed() >= 6000; }, 10s);
    click(find<QAbstractButton>(*content, QStringLiteral("endRecording")));

    // One upload and one registration; the stored file is the mix.
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 30s));
    // Only once delivery is confirmed does the recording leave the local store.
    ASSERT_TRUE(waitUntil([&] { return model->store().all().empty(); }, 10s)) << "confirmed and gone from the store";
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 1);
    // The emulator's storage holds exactly the uploaded file, which is read back as the mix.
    const QStringList stored = QDir(emulator.storageDirectory()).entryList(QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    const std::optional<Sound> mix = Sound::read(QDir(emulator.storageDirectory()).filePath(stored.front()));
    ASSERT_TRUE(mix);
    // The mix is a single 16 kHz WAV channel, whatever the rates of the two sources.
    EXPECT_EQ(mix->info.samplerate, 16000);
    EXPECT_EQ(mix->info.channels, 1);
    EXPECT_EQ(mix->info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_GT(mix->seconds(), 5.0);
    // The clinician from about the start for 5 s; the patient from where it was played for 1.5 s.
    const std::vector<double> voiceHeard = mix->heard(440.0);
    ASSERT_FALSE(voiceHeard.empty());
    // heard returns the starts of 0.1 s windows. For example, windows from 0.3 to 5.2 give a span
    // of 5.2 + 0.1 − 0.3 = 5.0 s, within the 0.4 s allowed.
    EXPECT_LE(voiceHeard.front(), 1.5);
    EXPECT_NEAR(voiceHeard.back() + 0.1 - voiceHeard.front(), 5.0, 0.4);
    const std::vector<double> patientHeard = mix->heard(1000.0);
    ASSERT_FALSE(patientHeard.empty());
    // The patient onset may fall up to 0.3 s before the measured start, or be delayed by up to 1.5
    // s in the mix.
    EXPECT_GE(patientHeard.front(), patientFrom - 0.3);
    EXPECT_LE(patientHeard.front(), patientFrom + 1.5);
    EXPECT_NEAR(patientHeard.back() + 0.1 - patientHeard.front(), 1.5, 0.35);

    // Recent shows the visit as the service has it, not as one still on its way.
    const QString serverID = QString::fromStdString(emulator.recordings().front().at("id").get<std::string>());
    click(find<QAbstractButton>(*content, QStringLiteral("row-recent")));
    auto *recent = find<RecentView>(*content, QStringLiteral("screen-recent"));
    ASSERT_TRUE(recent);
    ASSERT_TRUE(waitUntil([&] { return recent->row(serverID) != nullptr; }, 10s));
    EXPECT_EQ(recent->findChildren<RecentRow *>().size(), 1);
    const QString status = recent->row(serverID)->findChild<QLabel *>(QStringLiteral("status"))->text();
    // Each of these is a status for a visit not yet confirmed by the service; the row must show
    // none of them.
    for (const char *local :
        { "Recording", "Processing", "Sending to Velmora", "Waiting to retry", "Couldn't be processed" })
        EXPECT_NE(status, QLatin1String(local));

    // Sign out from the account screen: only the installation's identifier stays in the keychain.
    ASSERT_TRUE(keychainUsers().contains(QStringLiteral("refresh-token"))) << "the session was kept there";
    click(find<QAbstractButton>(*content, QStringLiteral("back")));
    click(find<QAbstractButton>(*content, QStringLiteral("row-account")));
    click(find<QAbstractButton>(*content, QStringLiteral("signOut")));
    ASSERT_TRUE(waitUntil([&] { return !model->session().isSignedIn(); }, 10s));
    // First wait for removal to settle to one item or none, then require that any remaining item
    // is the installation identifier.
    ASSERT_TRUE(waitUntil([&] { return keychainUsers().size() <= 1; }, 10s))
        << keychainUsers().join(u',').toStdString();
    EXPECT_TRUE(keychainUsers().isEmpty() || keychainUsers() == QStringList { QStringLiteral("install-id") })
        << keychainUsers().join(u',').toStdString();
}

} // namespace
} // namespace velmora::test
