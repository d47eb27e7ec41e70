/*
 * Checks that AudioServerOutage turns PulseRecordStream events, each with start and end times in
 * nanoseconds, into issues that tell of the server stopping and coming back and of audio lost
 * while recording. Time spent paused is taken out of the missing seconds, a loss left with too
 * little unpaused time is not reported, the wording depends on the source kind, and every issue
 * carries the account passed to start. Each case builds its own reporter and subscription, starts
 * the outage, feeds pauses and then events, and takes everything said.
 */
#include "VelmoraCaptureCore/capture/AudioServerOutage.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

using velmora::AudioServerOutage;
using velmora::CaptureIssue;
using velmora::IssueReporter;
using velmora::PulseRecordStream;
using velmora::SourceKind;
using Event = PulseRecordStream::Event;

namespace {

// Event and pause times are in nanoseconds.
constexpr uint64_t second = 1'000'000'000;
/// The account of the visit a capture is for, as the recorder gives it.
const QString visitAccount = QStringLiteral("5d41402abc4b2a76b9719d911017c592");

struct Pause
{
    uint64_t from;
    uint64_t to; ///< 0: still paused
};

} // namespace

TEST(AudioServerOutageTest, OnlyTheTimeThatWasBeingRecordedIsMissing)
{
    // An outage from 7 s to 10 s, and audio lost from 20 s to 25 s, under various pauses.
    struct Case
    {
        const char *name;
        std::vector<Pause> pauses;
        const char *outageMissing;
        const char *lostMissing; ///< null: nothing said
    };
    // The server is out from 7 s to 10 s: a pause from 6 s to 8 s covers 1 s of it, leaving 2.0;
    // pauses of half a second each at 7.5 s and 8.5 s also leave 2.0, and the pause from 21 s to
    // 24 s leaves 2.0 of the loss; a pause still open from 9 s leaves 7 s to 9 s, 2.0.
    const Case cases[] = {
        { "no pause", {}, "3.0", "5.0" },
        { "a pause holding both", { { 6 * second, 13 * second }, { 19 * second, 26 * second } }, "0.0", nullptr },
        { "a pause over the outage's start", { { 6 * second, 8 * second } }, "2.0", "5.0" },
        { "a pause over the outage's end, still open", { { 9 * second, 0 } }, "2.0", nullptr },
        { "pauses inside", { { 7500'000'000, 8 * second }, { 8500'000'000, 9 * second }, { 21 * second, 24 * second } },
            "2.0", "2.0" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto issues = std::make_shared<IssueReporter>();
        IssueReporter::Stream stream = issues->subscribe();
        AudioServerOutage outage(issues, SourceKind::microphone);
        outage.start(visitAccount);
        for (const Pause &pause : c.pauses) {
            outage.pause(pause.from);
            if (pause.to)
                outage.resume(pause.to);
        }
        outage.follow(Event::serverLost, { 7 * second, 7 * second });
        outage.follow(Event::reopened, { 10 * second, 10 * second });
        outage.follow(Event::audioLost, { 20 * second, 25 * second });
        const std::vector<CaptureIssue> said = velmora::test::takeIssues(stream);
        // The stop and the return are always told, the loss of audio only when some of it fell
        // outside pauses.
        ASSERT_EQ(said.size(), c.lostMissing ? 3u : 2u);
        EXPECT_EQ(said[0].metadata.value(QStringLiteral("audioServer")), QStringLiteral("stopped"));
        EXPECT_EQ(said[1].metadata.value(QStringLiteral("audioServer")), QStringLiteral("back"));
        EXPECT_EQ(said[1].metadata.value(QStringLiteral("missingSeconds")), QString::fromLatin1(c.outageMissing));
        const bool nothingMissing = QString::fromLatin1(c.outageMissing) == QStringLiteral("0.0");
        // The return speaks of missing audio only when some seconds were missing.
        EXPECT_EQ(said[1].message.contains(QStringLiteral("missing from this recording")), !nothingMissing);
        if (c.lostMissing) {
            EXPECT_EQ(said[2].metadata.value(QStringLiteral("missingSeconds")), QString::fromLatin1(c.lostMissing));
        }
        for (const CaptureIssue &issue : said)
            EXPECT_EQ(issue.account, visitAccount) << "told of the visit, to its clinician";
    }
}

TEST(AudioServerOutageTest, AudioLostWhileRecordingIsToldWithItsLengthFromHalfASecondOn)
{
    struct Case
    {
        SourceKind kind;
        uint64_t lost;
        const char *message; ///< null: nothing said
    };
    // Under half a second nothing is said; from 500 ms on, the length is given in whole seconds,
    // 0.5 s as "About 1 second" and 6.2 s as "About 6 seconds".
    const Case cases[] = {
        { SourceKind::microphone, 3'000'000, nullptr },
        { SourceKind::microphone, 58'000'000, nullptr },
        { SourceKind::microphone, 499'000'000, nullptr },
        { SourceKind::microphone, 500'000'000,
            "About 1 second of your own audio is missing from this recording: the computer's sound system did not "
            "keep it. Say anything important from that time again before you stop." },
        { SourceKind::systemAudio, 6'200'000'000,
            "About 6 seconds of the patient side are missing from this recording: the computer's sound system did not "
            "keep it. Ask about anything important from that time again before you stop." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lost);
        auto issues = std::make_shared<IssueReporter>();
        IssueReporter::Stream stream = issues->subscribe();
        AudioServerOutage outage(issues, c.kind);
        outage.start();
        outage.follow(Event::audioLost, { 10 * second, 10 * second + c.lost });
        const std::vector<CaptureIssue> said = velmora::test::takeIssues(stream);
        if (!c.message) {
            EXPECT_TRUE(said.empty());
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].message, QString::fromUtf8(c.message));
        EXPECT_EQ(said[0].severity, CaptureIssue::Severity::failed);
        // No notice promises that the audio will be recorded again.
        EXPECT_FALSE(said[0].message.contains(QStringLiteral("recorded again")));
    }
}

TEST(AudioServerOutageTest, ANewCaptureForgetsTheOutageOfTheOldOne)
{
    auto issues = std::make_shared<IssueReporter>();
    IssueReporter::Stream stream = issues->subscribe();
    AudioServerOutage outage(issues, SourceKind::systemAudio);
    outage.start();
    // 16.2 s minus 10 s gives the 6.2 seconds expected.
    outage.follow(Event::audioLost, { 10 * second, 16 * second + 200'000'000 });
    outage.follow(Event::serverLost, { 20 * second, 20 * second });
    // A new capture: the outage of the earlier one is not said to be over in it.
    outage.start();
    outage.follow(Event::reopened, { 30 * second, 30 * second });
    const std::vector<CaptureIssue> said = velmora::test::takeIssues(stream);
    ASSERT_EQ(said.size(), 2u);
    // A loss on the system audio side carries the outputDeviceChanged code.
    EXPECT_EQ(said[0].code, CaptureIssue::Code::outputDeviceChanged);
    EXPECT_EQ(said[0].metadata.value(QStringLiteral("missingSeconds")), QStringLiteral("6.2"));
    EXPECT_EQ(said[1].metadata.value(QStringLiteral("audioServer")), QStringLiteral("stopped"));
}
