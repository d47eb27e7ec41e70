/*
 * Checks CaptureQuality::assess, which judges a finished Recording clean or suspect and lists its
 * reasons in a fixed order. Sources that captured nothing come first. Then comes a length check
 * that compares the visit with the mix duration beyond a tolerance, noting any time the computer
 * slept. The visit excludes pauses and, when it has no end, is measured up to now. The verdict
 * also carries figures taken from the recording, such as dropped samples, measured rates and
 * skipped sources. The last tests write verdicts to JSON and read stored ones back.
 */
#include "RecordingFixtures.h"

#include "VelmoraCaptureCore/model/CaptureQuality.h"
#include "VelmoraCaptureCore/model/RecordingDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace velmora;
using json = nlohmann::json;

namespace {

Date at(double seconds)
{
    return Date::fromSecondsSinceReferenceDate(seconds);
}

// A track started at 1000 s, 48 kHz mono, with given frames written and dropped samples; frames =
// 0 makes it a source that captured nothing.
SourceTrack finishedTrack(SourceKind kind, int64_t frames, int64_t dropped = 0)
{
    SourceTrack track;
    track.kind = kind;
    track.url = test::recordingFile(QStringLiteral("%1.wav").arg(toString(kind)));
    track.start = { at(1000.0), 48000.0, 1 };
    track.outcome = SourceOutcome { frames, 0, 0, dropped, 0, 0.0, 0, std::nullopt };
    return track;
}

// A visit from 1000 s to 1000 s + visitSeconds whose mix lasts mixSeconds. Small, exact start and end times
// keep the gaps exact in double precision.
Recording finishedVisit(double visitSeconds, double mixSeconds)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.startedAt = at(1000.0);
    recording.endedAt = at(1000.0 + visitSeconds);
    // Both sources wrote 480000 frames, so neither counts as silent.
    recording.sources
        = { finishedTrack(SourceKind::systemAudio, 480000), finishedTrack(SourceKind::microphone, 480000) };
    recording.mixed = MixResult {};
    recording.mixed->duration = mixSeconds;
    recording.mixed->contributed = { SourceKind::systemAudio, SourceKind::microphone };
    // Only the microphone has a measured rate, which the assessment copies into measuredRates.
    recording.mixed->measuredRates = { { SourceKind::microphone, 48001.0 } };
    recording.state = Recording::State::mixing();
    recording.startMode = CaptureMode::visit;
    return recording;
}

CaptureQuality assess(const Recording &recording)
{
    // The length cases behave as a 2-second tolerance: a gap of exactly 2 s stays clean.
    return CaptureQuality::assess(recording, CaptureQuality::defaultTolerance);
}

} // namespace

struct LengthCase
{
    const char *name;
    double visit;
    double mix;
    double sleptSeconds; // 0: no sleep ledger
    const char *reason; // nullptr: clean
};

class LengthCheck : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P(LengthCheck, ComparesTheVisitWithTheMixBeyondTheTolerance)
{
    const LengthCase &c = GetParam();
    Recording recording = finishedVisit(c.visit, c.mix);
    // Zero leaves the recording without a sleep ledger. The assessment must then still report a
    // present 0 slept seconds, since an empty optional would not equal 0.0 below.
    if (c.sleptSeconds > 0)
        recording.slept = SleepLedger { c.sleptSeconds, 1 };
    const CaptureQuality quality = assess(recording);
    if (c.reason) {
        EXPECT_EQ(quality.verdict, CaptureQuality::Verdict::suspect);
        EXPECT_EQ(quality.reasons, QStringList { QString::fromUtf8(c.reason) });
    } else {
        EXPECT_EQ(quality.verdict, CaptureQuality::Verdict::clean);
        EXPECT_TRUE(quality.reasons.isEmpty());
    }
    EXPECT_DOUBLE_EQ(quality.visitDuration, c.visit);
    // mixedDuration is optional and must be present whenever the recording has a mix.
    EXPECT_EQ(quality.mixedDuration, c.mix);
    EXPECT_EQ(quality.sleptSeconds, c.sleptSeconds);
}

// Worked gaps: 62.01 − 60 exceeds 2 s; 2.5 s rounds to 3; a mix longer than the visit is clean;
// 12.5 s rounds to 13 and 30.2 slept rounds to 30, with sleep reported, not subtracted from the
// gap; 0.3 s of sleep still adds the note, as 0; and a 1 s gap stays clean whatever the sleep.
INSTANTIATE_TEST_SUITE_P(CaptureQualityTest, LengthCheck,
    ::testing::Values(LengthCase { "gapEqualToTolerance", 62.0, 60.0, 0.0, nullptr },
        LengthCase { "gapJustOverTolerance", 62.01, 60.0, 0.0, "the recording is 2 seconds shorter than the visit" },
        LengthCase { "halfRoundsAwayFromZero", 62.5, 60.0, 0.0, "the recording is 3 seconds shorter than the visit" },
        LengthCase { "mixLongerThanVisit", 60.0, 75.0, 0.0, nullptr },
        LengthCase { "sleepSuffix", 72.5, 60.0, 30.2,
            "the recording is 13 seconds shorter than the visit — the computer slept for 30 seconds during it" },
        LengthCase { "shortSleepRoundsToZero", 65.0, 60.0, 0.3,
            "the recording is 5 seconds shorter than the visit — the computer slept for 0 seconds during it" },
        LengthCase { "sleepWithinTolerance", 61.0, 60.0, 45.0, nullptr }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureQualityTest, MissingSourcesComeFirstAndSuppressTheLengthCheck)
{
    Recording recording = finishedVisit(600.0, 10.0);
    // With both sources silent, the 590 s gap between 600 and 10 is not reported; only the
    // silences are, system audio first.
    recording.sources[0].outcome->framesWritten = 0;
    recording.sources[1].outcome->framesWritten = 0;
    CaptureQuality quality = assess(recording);
    EXPECT_EQ(quality.reasons,
        (QStringList {
            QStringLiteral("no patient audio was captured"), QStringLiteral("your microphone captured nothing") }));
    EXPECT_EQ(quality.silentSources, (std::vector { SourceKind::systemAudio, SourceKind::microphone }));

    // Silent and skipped at once counts once; skipped kinds are not added to the silent list.
    recording = finishedVisit(600.0, 10.0);
    recording.sources[1].outcome->framesWritten = 0;
    recording.mixed->skipped = { SourceKind::microphone };
    quality = assess(recording);
    EXPECT_EQ(quality.reasons, QStringList { QStringLiteral("your microphone captured nothing") });
    EXPECT_EQ(quality.silentSources, std::vector { SourceKind::microphone });
    EXPECT_EQ(quality.skippedSources, std::vector { SourceKind::microphone });

    // A skipped system source still gives the patient-audio reason although it wrote frames, and
    // it is not listed as silent; mix and visit both last 600 s.
    recording = finishedVisit(600.0, 600.0);
    recording.mixed->skipped = { SourceKind::systemAudio };
    quality = assess(recording);
    EXPECT_EQ(quality.reasons, QStringList { QStringLiteral("no patient audio was captured") });
    EXPECT_TRUE(quality.silentSources.empty());
}

TEST(CaptureQualityTest, ASilentDictationIsSuspect)
{
    Recording recording = finishedVisit(30.0, 0.0);
    recording.startMode = CaptureMode::dictation;
    // The lone microphone wrote nothing and there is no mix, so silence is the only reason given.
    recording.sources = { finishedTrack(SourceKind::microphone, 0) };
    recording.mixed.reset();
    const CaptureQuality quality = assess(recording);
    EXPECT_EQ(quality.verdict, CaptureQuality::Verdict::suspect);
    EXPECT_EQ(quality.reasons, QStringList { QStringLiteral("your microphone captured nothing") });
}

TEST(CaptureQualityTest, WithoutAMixOnlySilenceCounts)
{
    Recording recording = finishedVisit(600.0, 0.0);
    recording.mixed.reset();
    // A track without an outcome is not reported silent here, and dropped samples alone do not
    // make the verdict suspect.
    recording.sources[1].outcome.reset();
    recording.sources[0].outcome->droppedSamples = 96;
    const CaptureQuality quality = assess(recording);
    EXPECT_EQ(quality.verdict, CaptureQuality::Verdict::clean);
    EXPECT_FALSE(quality.mixedDuration);
    EXPECT_TRUE(quality.measuredRates.empty());
    EXPECT_TRUE(quality.skippedSources.empty());
    EXPECT_EQ(quality.sleptSeconds, 0.0);
    const std::map<SourceKind, int64_t> dropped { { SourceKind::systemAudio, 96 }, { SourceKind::microphone, 0 } };
    EXPECT_EQ(quality.droppedSamples, dropped) << "a track without an outcome still has an entry";
}

TEST(CaptureQualityTest, PausesAreNotPartOfTheVisit)
{
    // Pausing from 1010 to 1050 takes 40 s off the 100 s visit, leaving 60 s, equal to the mix.
    Recording recording = finishedVisit(100.0, 60.0);
    recording.openPause(at(1010.0));
    recording.closePause(at(1050.0));
    const CaptureQuality quality = assess(recording);
    EXPECT_EQ(quality.visitDuration, 60.0);
    EXPECT_EQ(quality.verdict, CaptureQuality::Verdict::clean);
    EXPECT_EQ(quality.measuredRates, recording.mixed->measuredRates);
}

TEST(CaptureQualityTest, AnEndBeforeTheStartIsAVisitOfNoLength)
{
    Recording recording = finishedVisit(-50.0, 0.0);
    EXPECT_EQ(assess(recording).visitDuration, 0.0);
}

TEST(CaptureQualityTest, ARecordingWithoutAnEndIsMeasuredUpToNow)
{
    Recording recording = finishedVisit(0.0, 30.0);
    recording.endedAt.reset();
    // The third argument is the time treated as now: at 1031 the visit is 31 s, 1 s over the 30 s
    // mix and within 2 s.
    EXPECT_EQ(CaptureQuality::assess(recording, 2.0, at(1031.0)).verdict, CaptureQuality::Verdict::clean);
    const CaptureQuality quality = CaptureQuality::assess(recording, 2.0, at(1100.0));
    EXPECT_EQ(quality.visitDuration, 100.0);
    EXPECT_EQ(quality.reasons, QStringList { QStringLiteral("the recording is 70 seconds shorter than the visit") });

    // Against the real clock the visit lasts at least 100 s; the 160 s bound allows for a slow
    // run.
    recording.startedAt = Date::now().addingSeconds(-100.0);
    const CaptureQuality now = assess(recording);
    EXPECT_GE(now.visitDuration, 100.0);
    EXPECT_LT(now.visitDuration, 160.0);
}

TEST(CaptureQualityTest, CorruptTimesStillGiveASavableSuspectVerdict)
{
    Recording recording = finishedVisit(0.0, 60.0);
    // From −1e308 to 1e308 is 2e308, beyond double range. The visit still comes out finite, and
    // the reason text caps both figures at the largest int64 with "more than".
    recording.startedAt = at(-1e308);
    recording.endedAt = at(1e308);
    recording.slept = SleepLedger { 1e300, 1 };
    const CaptureQuality quality = assess(recording);
    EXPECT_EQ(quality.verdict, CaptureQuality::Verdict::suspect);
    EXPECT_EQ(quality.reasons,
        QStringList { QStringLiteral("the recording is more than 9223372036854775807 seconds shorter than the visit "
                                     "— the computer slept for more than 9223372036854775807 seconds during it") });
    EXPECT_TRUE(std::isfinite(quality.visitDuration));
    // Even with such figures the verdict must serialise, so it can be saved.
    EXPECT_NO_THROW((void)quality.toJSON());

    recording.startedAt = at(std::nan(""));
    // A NaN start gives a visit of 0.
    EXPECT_EQ(assess(recording).visitDuration, 0.0);
}

TEST(CaptureQualityTest, AFreshVerdictWritesSleptSecondsAndTheMixedDuration)
{
    const CaptureQuality quality = CaptureQuality::assess(finishedVisit(62.5, 60.0), 2.0);
    // Keys come out alphabetically, as nlohmann::json objects sort them; sleptSeconds is 0.0
    // without a ledger, and both sources appear in droppedSamples.
    EXPECT_EQ(quality.toJSON().dump(),
        R"({"droppedSamples":{"microphone":0,"systemAudio":0},"measuredRates":{"microphone":48001.0},)"
        R"("mixedDuration":60.0,"reasons":["the recording is 3 seconds shorter than the visit"],)"
        R"("silentSources":[],"skippedSources":[],"sleptSeconds":0.0,"verdict":"suspect","visitDuration":62.5})");
}

TEST(CaptureQualityTest, AnOlderVerdictWithoutOptionalFiguresReads)
{
    json stored = CaptureQuality::assess(finishedVisit(62.5, 60.0), 2.0).toJSON();
    // Stored verdicts may lack sleptSeconds or hold null for mixedDuration; both read as absent,
    // and unknown keys are ignored.
    stored.erase("sleptSeconds");
    stored["mixedDuration"] = nullptr;
    stored["futureFigure"] = 1;
    const CaptureQuality read = CaptureQuality::fromJSON(stored);
    EXPECT_FALSE(read.sleptSeconds);
    EXPECT_FALSE(read.mixedDuration);
    EXPECT_EQ(read.verdict, CaptureQuality::Verdict::suspect);

    // Each required key is removed from its own copy, so every throw comes from that key alone.
    for (const char *key : { "verdict", "reasons", "silentSources", "skippedSources", "visitDuration", "droppedSamples",
             "measuredRates" }) {
        json missing = stored;
        missing.erase(key);
        EXPECT_THROW(CaptureQuality::fromJSON(missing), RecordingDecodingError) << key;
    }
}
