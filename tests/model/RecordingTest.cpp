/*
 * Tests the recording model: how a source's outcome turns its host-time span, frame count and
 * paused seconds into active seconds and a measured sample rate, and how a Recording keeps its
 * pause ledger. They also cover listing silent, unfinished and audio-file sources in track order,
 * field-by-field equality and the state's case payloads. The helpers build outcomes and tracks.
 * Every track shares one fixed start, and its file URL differs only by source kind. Tests that
 * change the host time base reset it before they end.
 */
#include "VelmoraCaptureCore/model/Recording.h"

#include "Platform/HostTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace velmora;

namespace {

constexpr uint64_t second = 1'000'000'000; // host ticks at the Linux time base of 1/1

// Fills only the span, frame count and optional paused seconds, so each rate row differs from the
// others in just these values.
SourceOutcome outcome(uint64_t first, uint64_t last, int64_t frames, std::optional<double> paused = std::nullopt)
{
    SourceOutcome result;
    result.framesWritten = frames;
    result.firstBufferHostTime = first;
    result.lastBufferHostTime = last;
    result.paused = paused;
    return result;
}

// Gives each kind its own URL, which the audio-file test relies on to tell the two tracks apart;
// the outcome is absent unless one is passed, which makes the track unfinished.
SourceTrack track(SourceKind kind, std::optional<SourceOutcome> result = std::nullopt)
{
    SourceTrack t;
    t.kind = kind;
    t.url = QUrl::fromLocalFile(QStringLiteral("/recordings/mac-20240501-101500-%1.wav").arg(toString(kind)));
    t.start = { Date::fromSecondsSinceReferenceDate(736'000'000.0), 48000.0, 2 };
    t.outcome = result;
    return t;
}

Date at(double seconds)
{
    return Date::fromSecondsSinceReferenceDate(seconds);
}

} // namespace

// An empty rate means measuredSampleRate must be absent, and the test first checks that presence
// matches before it compares any value.
struct RateCase
{
    const char *name;
    uint64_t first;
    uint64_t last;
    int64_t frames;
    std::optional<double> paused;
    double activeSeconds;
    std::optional<double> rate;
};

class ActiveSecondsAndRate : public ::testing::TestWithParam<RateCase>
{
};

// Both values are checked on the same track, so a row can expect active seconds but no rate, as
// the short and frameless rows do.
TEST_P(ActiveSecondsAndRate, FollowTheSpanLessThePausedTime)
{
    const RateCase &c = GetParam();
    const SourceTrack t = track(SourceKind::microphone, outcome(c.first, c.last, c.frames, c.paused));
    EXPECT_DOUBLE_EQ(t.outcome->activeSeconds(), c.activeSeconds);
    ASSERT_EQ(t.measuredSampleRate().has_value(), c.rate.has_value());
    if (c.rate) {
        EXPECT_DOUBLE_EQ(*t.measuredSampleRate(), *c.rate);
    }
}

// Starting at 5000 s keeps t0 minus 10 s above zero, so the lastBeforeFirst row does not wrap the
// unsigned ticks.
constexpr uint64_t t0 = 5'000 * second;
constexpr double inf = std::numeric_limits<double>::infinity();

// The rows show the rules: active seconds are the span less the pause, floored at 0 (3 s less 7 s
// paused gives 0), and a NaN or infinite pause gives 0. A rate is reported only from 5 active
// seconds up and with positive frames: 4.99 s or 6 − 1.5 = 4.5 s give none, while 12 − 2 = 10 s
// with 480000 frames gives 48000.
INSTANTIATE_TEST_SUITE_P(RecordingTest, ActiveSecondsAndRate,
    ::testing::Values(RateCase { "lastEqualsFirst", t0, t0, 480000, {}, 0.0, {} },
        RateCase { "lastBeforeFirst", t0, t0 - 10 * second, 480000, {}, 0.0, {} },
        RateCase { "justUnderFiveSeconds", t0, t0 + 4'990'000'000, 239520, {}, 4.99, {} },
        RateCase { "exactlyFiveSeconds", t0, t0 + 5 * second, 240000, {}, 5.0, 48000.0 },
        RateCase { "pauseTakesItBelowFive", t0, t0 + 6 * second, 216000, 1.5, 4.5, {} },
        RateCase { "pauseCounts", t0, t0 + 12 * second, 480000, 2.0, 10.0, 48000.0 },
        RateCase { "pausedLongerThanSpan", t0, t0 + 3 * second, 1000, 7.0, 0.0, {} },
        RateCase { "noFrames", t0, t0 + 60 * second, 0, {}, 60.0, {} },
        RateCase { "negativeFrames", t0, t0 + 60 * second, -5, {}, 60.0, {} },
        RateCase { "notANumberPause", t0, t0 + 60 * second, 480000, std::nan(""), 0.0, {} },
        RateCase { "infinitePause", t0, t0 + 60 * second, 480000, -inf, 0.0, {} },
        RateCase { "fullRangeSpan", 0, UINT64_MAX, 1, {}, double(UINT64_MAX) / 1e9, 1e9 / double(UINT64_MAX) }),
    [](const auto &info) { return std::string(info.param.name); });

// Under a base of 125/3 each tick is 125/3 ns, so 144,000,000 ticks are 6 s, and 288000 frames
// over them give 48000. A base with a zero denominator must yield 0 s and no rate.
TEST(RecordingTest, ActiveSecondsUseTheHostTimeBase)
{
    HostTime::setTimeBase({ 125, 3 });
    const SourceTrack t = track(SourceKind::systemAudio, outcome(0, 6 * 24'000'000, 288000));
    EXPECT_DOUBLE_EQ(t.outcome->activeSeconds(), 6.0);
    EXPECT_DOUBLE_EQ(*t.measuredSampleRate(), 48000.0);
    HostTime::setTimeBase({ 1, 0 });
    EXPECT_EQ(t.outcome->activeSeconds(), 0.0);
    EXPECT_FALSE(t.measuredSampleRate());
    // Restores the default base so later tests read ticks as nanoseconds again.
    HostTime::resetTimeBase();
}

TEST(RecordingTest, TheLastBufferLiesOutsideTheSpanAndSoOutsideTheRate)
{
    // Ten seconds from the first buffer's capture time to the last's, then a last buffer of 4096 frames.
    SourceOutcome result = outcome(t0, t0 + 10 * second, 480000 + 4096);
    // With the last buffer's length known, its frames are left out of the count: (484096 − 4096) /
    // 10 s = 48000.
    result.lastBufferFrames = 4096;
    EXPECT_DOUBLE_EQ(*track(SourceKind::systemAudio, result).measuredSampleRate(), 48000.0);
    // The JSON round trip must keep lastBufferFrames both when it is set and when it is absent.
    EXPECT_EQ(SourceOutcome::fromJSON(result.toJSON()), result);

    // Older records do not say how long it was.
    result.lastBufferFrames.reset();
    // Without the length, all 484096 frames count over the 10 s span: 48409.6.
    EXPECT_DOUBLE_EQ(*track(SourceKind::systemAudio, result).measuredSampleRate(), 48409.6);
    EXPECT_EQ(SourceOutcome::fromJSON(result.toJSON()), result);
}

TEST(RecordingTest, TrackWithoutOutcomeHasNoRate)
{
    EXPECT_FALSE(track(SourceKind::microphone).measuredSampleRate());
}

// A source is silent when its outcome holds 0 frames and unfinished when it has no outcome;
// swapping the kinds shows the lists follow the order of sources, not of kinds.
TEST(RecordingTest, SilentAndUnfinishedSourcesKeepTrackOrder)
{
    Recording recording;
    EXPECT_TRUE(recording.silentSources().empty());
    EXPECT_TRUE(recording.unfinishedSources().empty());

    recording.sources = { track(SourceKind::systemAudio, outcome(0, 0, 0)), track(SourceKind::microphone) };
    EXPECT_EQ(recording.silentSources(), std::vector { SourceKind::systemAudio });
    EXPECT_EQ(recording.unfinishedSources(), std::vector { SourceKind::microphone });

    recording.sources = { track(SourceKind::systemAudio), track(SourceKind::microphone, outcome(0, 0, 0)) };
    EXPECT_EQ(recording.silentSources(), std::vector { SourceKind::microphone });
    EXPECT_EQ(recording.unfinishedSources(), std::vector { SourceKind::systemAudio });

    recording.sources
        = { track(SourceKind::systemAudio, outcome(0, 0, 0)), track(SourceKind::microphone, outcome(0, 0, 0)) };
    EXPECT_EQ(recording.silentSources(), (std::vector { SourceKind::systemAudio, SourceKind::microphone }));
    EXPECT_TRUE(recording.unfinishedSources().empty());
}

// Opening while already paused changes neither the count nor the start time.
TEST(RecordingTest, OpeningAPauseTwiceKeepsTheFirst)
{
    Recording recording;
    EXPECT_FALSE(recording.isPaused());
    recording.openPause(at(100.0));
    ASSERT_TRUE(recording.pauses);
    EXPECT_TRUE(recording.isPaused());
    EXPECT_EQ(recording.pauses->count, 1);
    EXPECT_EQ(recording.pauses->pausedAt, at(100.0));

    recording.openPause(at(130.0));
    EXPECT_EQ(recording.pauses->count, 1);
    EXPECT_EQ(recording.pauses->pausedAt, at(100.0));
}

TEST(RecordingTest, ClosingPausesAddsTheirLengthOnly)
{
    Recording recording;
    recording.closePause(at(50.0));
    EXPECT_FALSE(recording.pauses) << "closing a pause that was never opened creates no ledger";

    // Only the first close of an open pause adds its length; the close at 200 finds nothing open
    // and adds nothing.
    recording.openPause(at(100.0));
    recording.closePause(at(112.5));
    recording.closePause(at(200.0));
    EXPECT_FALSE(recording.isPaused());
    EXPECT_DOUBLE_EQ(recording.pauses->closedSeconds, 12.5);

    recording.openPause(at(300.0));
    recording.closePause(at(290.0)); // a clock stepped back: the pause closes and adds nothing
    EXPECT_FALSE(recording.isPaused());
    EXPECT_DOUBLE_EQ(recording.pauses->closedSeconds, 12.5);
    // The count goes up on each open, so the pause that closed before it began is still counted.
    EXPECT_EQ(recording.pauses->count, 2);
    EXPECT_DOUBLE_EQ(recording.pausedSeconds(), 12.5);
}

TEST(RecordingTest, AnOpenPauseCountsUpToTheEndOrTheClock)
{
    Recording recording;
    EXPECT_EQ(recording.pausedSeconds(), 0.0);

    recording.openPause(at(100.0));
    recording.pauses->closedSeconds = 4.0;
    recording.endedAt = at(130.0);
    // 4 closed seconds plus the open pause up to endedAt (130 − 100) give 34.
    EXPECT_DOUBLE_EQ(recording.pausedSeconds(), 34.0);
    EXPECT_DOUBLE_EQ(recording.pausedSeconds(at(99999.0)), 34.0) << "an ended recording ignores the clock";

    recording.endedAt.reset();
    // With no end, the given clock closes the span: 4 + (160 − 100) = 64.
    EXPECT_DOUBLE_EQ(recording.pausedSeconds(at(160.0)), 64.0);
    const Date tenSecondsAgo = Date::now().addingSeconds(-10.0);
    recording.pauses->pausedAt = tenSecondsAgo;
    // Without an argument the current time is used, so only bounds are checked: at least 4 + 10,
    // with slack above for a slow run.
    const double first = recording.pausedSeconds();
    EXPECT_GE(first, 14.0);
    EXPECT_LT(first, 74.0);

    recording.pauses->pausedAt = at(500.0);
    EXPECT_EQ(recording.pausedSeconds(at(400.0)), 4.0) << "a pause that starts after now adds nothing";
}

TEST(RecordingTest, PausedSecondsStayFiniteAndNonNegative)
{
    Recording recording;
    // A negative closed total is reported as 0.
    recording.pauses = PauseLedger { std::nullopt, -3.0, 1 };
    EXPECT_EQ(recording.pausedSeconds(), 0.0);
    // The maximum closed total plus an open span of about 2e308 overflows a double, yet the result
    // must stay finite.
    recording.pauses = PauseLedger { at(-1e308), std::numeric_limits<double>::max(), 1 };
    recording.endedAt = at(1e308);
    EXPECT_TRUE(std::isfinite(recording.pausedSeconds()));
    recording.pauses = PauseLedger { std::nullopt, std::nan(""), 1 };
    EXPECT_EQ(recording.pausedSeconds(), 0.0);

    // A ledger at the edge of its range keeps a value that can still be saved.
    recording.pauses = PauseLedger { std::nullopt, std::numeric_limits<double>::max(), INT64_MAX };
    recording.openPause(at(-1e308));
    recording.closePause(at(1e308));
    EXPECT_EQ(recording.pauses->count, INT64_MAX);
    EXPECT_EQ(recording.pauses->closedSeconds, std::numeric_limits<double>::max());
    EXPECT_NO_THROW((void)recording.toJSON());
}

TEST(RecordingTest, AudioFilesListTracksThenTheMix)
{
    Recording recording;
    // Tracks come first in source order, then the mix only when one is present.
    EXPECT_TRUE(recording.audioFiles().empty());
    recording.sources = { track(SourceKind::systemAudio), track(SourceKind::microphone) };
    EXPECT_EQ(recording.audioFiles(), (std::vector { recording.sources[0].url, recording.sources[1].url }));
    recording.mixed = MixResult {};
    recording.mixed->url = QUrl::fromLocalFile(QStringLiteral("/recordings/mac-20240501-102000.wav"));
    EXPECT_EQ(recording.audioFiles(),
        (std::vector { recording.sources[0].url, recording.sources[1].url, recording.mixed->url }));
}

TEST(RecordingTest, EqualityComparesEveryFieldAndOptionalPresence)
{
    Recording a;
    a.id = QUuid::createUuid();
    a.sources = { track(SourceKind::microphone) };
    Recording b = a;
    EXPECT_EQ(a, b);

    // Setting the label to an empty string makes it present, which is enough to differ from a copy
    // where it is absent.
    b.label = QString();
    EXPECT_NE(a, b) << "an empty label is not an absent one";
    b = a;
    b.state = Recording::State::needsAttention(QStringLiteral("no audio was captured at all"));
    EXPECT_NE(a, b);
    a.state = Recording::State::needsAttention(QStringLiteral("no audio was captured at all"));
    EXPECT_EQ(a, b);
    b.state = Recording::State::uploaded(QStringLiteral("no audio was captured at all"));
    EXPECT_NE(a, b) << "the same payload under another case";

    // A NaN field makes even an exact copy unequal, since the fields are compared with
    // floating-point ==.
    Recording withNaN = a;
    withNaN.sources[0].start.nominalSampleRate = std::nan("");
    const Recording copy = withNaN;
    EXPECT_NE(withNaN, copy);
}

TEST(RecordingTest, StatePayloadsBelongToTheirCase)
{
    const auto uploaded = Recording::State::uploaded(QStringLiteral("rec_123"));
    EXPECT_TRUE(uploaded.is(Recording::State::Case::uploaded));
    EXPECT_EQ(uploaded.recordingID(), QStringLiteral("rec_123"));
    // The reason accessor gives an empty string for a case that does not carry a reason.
    EXPECT_TRUE(uploaded.reason().isEmpty());
    EXPECT_EQ(Recording::State().kind(), Recording::State::Case::capturing);
    // Names match exactly: a different capitalisation yields no case.
    EXPECT_EQ(Recording::State::caseNamed(u"awaitingUpload"), Recording::State::Case::awaitingUpload);
    EXPECT_FALSE(Recording::State::caseNamed(u"AwaitingUpload"));
}
