#include "ExecutableJourney.h"

#include "support/PrivateAudioServer.h"
#include "support/TonePlayer.h"

#include <QThread>

#include <csignal>

namespace velmora::test {
namespace {

/// The application's executable, frozen mid-visit as a process stopped by a signal is, with the audio
/// server recording on or frozen with it.
class CaptureStallJourneyTest : public ExecutableJourneyTest
{
protected:
    void SetUp() override
    {
        ExecutableJourneyTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(audio.start());
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(audio.address()));
        signInBefore();
    }
    void TearDown() override
    {
        // A stopped process takes no signal but the one that kills it.
        if (app && app->process().state() != QProcess::NotRunning)
            ::kill(pid_t(app->process().processId()), SIGCONT);
        ExecutableJourneyTest::TearDown();
    }

    /// With no tray, the application opens its window at launch, once it has taken its shortcut.
    void launch()
    {
        app = std::make_unique<Child>(
            QStringLiteral(VELMORA_JOURNEY_APP), QStringList {}, environment, QProcess::MergedChannels);
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return !windows(QStringLiteral("VelmoraCapture"), QStringLiteral("--class")).isEmpty();
            },
            60s))
            << output.toStdString();
    }

    /// What the executable has said so far.
    const QByteArray &said()
    {
        app->process().waitForReadyRead(20);
        output += app->process().readAll();
        return output;
    }

    PrivateAudioServer audio;
    QByteArray output;
};

TEST_F(CaptureStallJourneyTest, AVisitFrozenForEightSecondsIsAsLongAsTheVisitWithBothSidesInStep)
{
    launch();
    struct Stall
    {
        const char *name;
        bool serverToo;
    };
    const Stall stalls[] = { { "the application alone", false }, { "the application and the audio server", true } };
    for (size_t visit = 0; visit < std::size(stalls); ++visit) {
        const Stall &stall = stalls[visit];
        SCOPED_TRACE(stall.name);
        // The clinician speaks into the microphone and the patient's voice plays, until both stop at once.
        std::vector<std::unique_ptr<Tone>> voices;
        voices.push_back(std::make_unique<Tone>(QStringLiteral("mic-feed"), 440.0, 60.0));
        voices.push_back(std::make_unique<Tone>(QStringLiteral("speakers"), 1000.0, 60.0));
        for (const auto &voice : voices)
            ASSERT_TRUE(voice->waitUntilPlaying());
        ASSERT_TRUE(pressShortcut());
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return capturing().has_value();
            },
            20s))
            << output.toStdString();
        waitUntil([] { return false; }, 3s);

        std::vector<pid_t> frozen { pid_t(app->process().processId()) };
        if (stall.serverToo)
            frozen.insert(frozen.begin(), pid_t(audio.processId()));
        for (const pid_t pid : frozen)
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        QThread::msleep(8000);
        for (const pid_t pid : frozen)
            ASSERT_EQ(::kill(pid, SIGCONT), 0);

        waitUntil([] { return false; }, 3s);
        voices.clear();
        waitUntil([] { return false; }, 2s);
        ASSERT_TRUE(pressShortcut());
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return emulator.requestCount(QStringLiteral("recordings/from-storage")) == int(visit) + 1;
            },
            60s))
            << output.toStdString();

        // The delivered mix is as long as the visit the application measured by its clock.
        nlohmann::json registration;
        for (const auto &request : emulator.requests())
            if (request.route == QStringLiteral("recordings/from-storage"))
                registration = request.bodyJSON();
        const double visitSeconds = registration["capture_quality"]["visit_duration"].get<double>();
        QDir storage(emulator.storageDirectory());
        const QStringList stored = storage.entryList(QDir::Files, QDir::Time);
        ASSERT_EQ(stored.size(), int(visit) + 1);
        const std::optional<Sound> mix = Sound::read(storage.filePath(stored.front()));
        ASSERT_TRUE(mix);
        EXPECT_GT(visitSeconds, 15.0);
        EXPECT_NEAR(mix->seconds(), visitSeconds, 1.0) << said().toStdString();

        // Both sides are heard after the stall and fall silent together where the voices stopped.
        std::string profile;
        for (const double frequency : { 440.0, 1000.0 }) {
            for (double at = 0; at + 1.0 <= mix->seconds(); at += 1.0)
                profile += mix->level(frequency, at, at + 1.0) > 0.05 ? '#' : '.';
            profile += ' ';
        }
        SCOPED_TRACE(profile);
        const std::vector<double> clinician = mix->heard(440.0), patient = mix->heard(1000.0);
        ASSERT_FALSE(clinician.empty());
        ASSERT_FALSE(patient.empty());
        EXPECT_NEAR(clinician.back(), patient.back(), 0.5) << "the two sides in step";
        EXPECT_NEAR(clinician.back(), mix->seconds() - 2.5, 1.0) << "the voices stopped 2 s before the stop";
        EXPECT_GT(mix->level(440.0, mix->seconds() - 4.0, mix->seconds() - 3.0), 0.1);
        EXPECT_GT(mix->level(1000.0, mix->seconds() - 4.0, mix->seconds() - 3.0), 0.1);
    }
    EXPECT_FALSE(said().contains("while writing to disk")) << output.toStdString();
}

} // namespace
} // namespace velmora::test
