/*
 * Tests Recording JSON encoding and decoding against fixed text. It checks exact output for the
 * capturing and delivered fixtures, a round trip for every state, tolerance of unknown keys,
 * reordered keys and escaped slashes, absent and null optionals, precise fractional seconds and
 * unusual file names. Two parameterised suites then break one spot at a time. MalformedRecording
 * edits the delivered text at a JSON pointer and expects a RecordingDecodingError with a given
 * kind and dotted coding path. UnwritableRecording puts a non-finite double into a fixture and
 * expects a RecordingEncodingError naming that field's path.
 */
#include "RecordingFixtures.h"

#include "VelmoraCaptureCore/model/RecordingDecodingError.h"
#include "VelmoraCaptureCore/model/RecordingEncodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

using namespace velmora;
using json = nlohmann::json;
using Kind = RecordingDecodingError::Kind;

namespace {

// Keys come out sorted (nlohmann's object is an ordered map); their order carries no meaning to readers.
const char *const capturingText
    = R"({"deliveryAttempts":0,"id":"6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B","sources":[{"kind":"systemAudio","start":{"channelCount":2,"nominalSampleRate":48000.0,"wallClock":736000000.5},"url":"file:///home/clinician/.local/share/VelmoraCapture/Recordings/mac-20240428-101500-systemAudio.wav"},{"kind":"microphone","start":{"channelCount":2,"nominalSampleRate":48000.0,"wallClock":736000000.5},"url":"file:///home/clinician/.local/share/VelmoraCapture/Recordings/mac-20240428-101500-microphone.wav"}],"startMode":"visit","startedAt":736000000.25,"state":{"capturing":{}}})";

// Holds every optional field; the first source's lastBufferHostTime is the 64-bit unsigned
// maximum, and one malformed case pushes it one past that.
const char *const deliveredOnceText
    = R"({"deliveryAttempts":2,"endedAt":736000930.5,"id":"6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B","label":"Follow-up visit","lastDeliveryError":"Upload failed (503).","mixed":{"alignmentOffsets":{"microphone":0.0125,"systemAudio":0.0},"bleed":{"correlation":0.42,"gatedSeconds":310.5},"contributed":["systemAudio","microphone"],"duration":900.0,"frames":14400000,"measuredRates":{"microphone":47999.75,"systemAudio":48000.5},"rejectedOffsets":{},"rejectedRates":{},"shortReads":0,"skipped":[],"url":"file:///home/clinician/.local/share/VelmoraCapture/Recordings/mac-20240428-103051.wav"},"pauses":{"closedSeconds":30.0,"count":1},"quality":{"droppedSamples":{"microphone":12,"systemAudio":0},"measuredRates":{"microphone":47999.75,"systemAudio":48000.5},"mixedDuration":900.0,"reasons":[],"silentSources":[],"skippedSources":[],"sleptSeconds":12.5,"verdict":"clean","visitDuration":900.25},"slept":{"closedSeconds":12.5,"count":1},"sources":[{"kind":"systemAudio","outcome":{"callbackCount":90025,"droppedSamples":0,"firstBufferHostTime":1234567890123456789,"framesWritten":43212000,"lastBufferHostTime":18446744073709551615,"pauseSpans":1,"paused":30.0},"start":{"channelCount":2,"nominalSampleRate":48000.0,"wallClock":736000000.5},"url":"file:///home/clinician/.local/share/VelmoraCapture/Recordings/mac-20240428-101500-systemAudio.wav"},{"kind":"microphone","outcome":{"callbackCount":90000,"droppedSamples":12,"firstBufferHostTime":1234567890200000000,"framesWritten":43200000,"lastBufferHostTime":1234568790200000000},"start":{"channelCount":2,"nominalSampleRate":48000.0,"wallClock":736000000.5},"url":"file:///home/clinician/.local/share/VelmoraCapture/Recordings/mac-20240428-101500-microphone.wav"}],"startMode":"visit","startedAt":736000000.25,"state":{"awaitingUpload":{}}})";

// Every input given to readText in this file is syntactically valid JSON, so any throw comes from
// Recording::fromJSON rather than from parsing.
Recording readText(const std::string &text)
{
    return Recording::fromJSON(json::parse(text));
}

} // namespace

TEST(RecordingJSONTest, ANewRecordingWritesOnlyItsRequiredFieldsAndMode)
{
    // The dump must match the text byte for byte, which pins the key order and number forms such
    // as 48000.0 rather than 48000.
    EXPECT_EQ(test::capturingVisit().toJSON().dump(), capturingText);
    EXPECT_EQ(readText(capturingText), test::capturingVisit());
}

TEST(RecordingJSONTest, AFinishedRecordingWritesEveryPresentField)
{
    EXPECT_EQ(test::deliveredOnceVisit().toJSON().dump(), deliveredOnceText);
    const Recording read = readText(deliveredOnceText);
    EXPECT_EQ(read, test::deliveredOnceVisit());
    // An explicit check that the uint64_t maximum and a 19-digit value come back exactly; both
    // exceed 2^53, so a pass through a double would change them.
    EXPECT_EQ(read.sources[0].outcome->lastBufferHostTime, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(read.sources[0].outcome->firstBufferHostTime, 1234567890123456789ull);
}

TEST(RecordingJSONTest, EveryStateRoundTripsThroughText)
{
    // Each state is paired with its exact encoding: a one-key object whose value holds that case's
    // payload, or an empty object for cases without one.
    const std::pair<Recording::State, const char *> states[] = {
        { Recording::State::capturing(), R"({"capturing":{}})" },
        { Recording::State::mixing(), R"({"mixing":{}})" },
        { Recording::State::awaitingUpload(), R"({"awaitingUpload":{}})" },
        { Recording::State::uploaded(QStringLiteral("rec_01HX")), R"({"uploaded":{"recordingID":"rec_01HX"}})" },
        { Recording::State::needsAttention(QStringLiteral("the recorded audio could not be combined into one file")),
            R"({"needsAttention":{"reason":"the recorded audio could not be combined into one file"}})" },
    };
    for (const auto &[state, text] : states) {
        SCOPED_TRACE(text);
        EXPECT_EQ(state.toJSON().dump(), text);
        // Each state is also placed in both fixtures, so its encoding is checked inside a full
        // record both with and without the optional fields.
        for (Recording recording : { test::capturingVisit(), test::deliveredOnceVisit() }) {
            recording.state = state;
            EXPECT_EQ(readText(recording.toJSON().dump()), recording);
        }
    }
}

TEST(RecordingJSONTest, ReadingIgnoresUnknownKeysKeyOrderAndEscapedSlashes)
{
    // The reader must skip several extras here: a futureCase state key next to mixing, a payload
    // inside mixing, extra fields on the source, start and outcome, and a top-level schemaVersion.
    // futureCase is ignored because it names no known case, while twoStateKeys below fails with
    // two known ones. Slashes are escaped as \/, the id is lowercase and the sample rate is the
    // integer 44100.
    const char *text = R"({"state":{"mixing":{"since":"yesterday"},"futureCase":{}},"startedAt":736000000.25,
        "sources":[{"url":"file:\/\/\/home\/clinician\/.local\/share\/VelmoraCapture\/Recordings\/mac-20240428-101500-microphone.wav",
                    "start":{"wallClock":736000000.5,"channelCount":1,"nominalSampleRate":44100,"gain":3},
                    "kind":"microphone","colour":"blue",
                    "outcome":{"framesWritten":0,"firstBufferHostTime":0,"lastBufferHostTime":0,"droppedSamples":0,"callbackCount":0,"extra":null}}],
        "id":"6f1a2b3c-4d5e-4f60-8a9b-0c1d2e3f4a5b","deliveryAttempts":0,"schemaVersion":7})";
    const Recording recording = readText(text);
    EXPECT_EQ(recording.id, test::capturingVisit().id);
    EXPECT_TRUE(recording.state.is(Recording::State::Case::mixing));
    ASSERT_EQ(recording.sources.size(), 1u);
    EXPECT_EQ(recording.sources[0].url, test::recordingFile(QStringLiteral("mac-20240428-101500-microphone.wav")));
    EXPECT_EQ(recording.sources[0].start.nominalSampleRate, 44100.0) << "an integer reads as a double";
    // The outcome lacks paused and pauseSpans, and the record lacks startMode, so all three read
    // as unset.
    EXPECT_FALSE(recording.sources[0].outcome->paused);
    EXPECT_FALSE(recording.sources[0].outcome->pauseSpans);
    EXPECT_FALSE(recording.startMode);
    EXPECT_EQ(json::parse(recording.toJSON().dump()).count("schemaVersion"), 0u) << "unknown keys are not kept";
    // The id was read from lowercase text but is written back in uppercase.
    EXPECT_EQ(recording.toJSON()["id"], "6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B");
}

TEST(RecordingJSONTest, MissingAndNullOptionalsReadAsAbsent)
{
    // capturingVisit sets startMode, so the expected value clears it to match the text with that
    // key removed.
    const Recording expected = [] {
        Recording r = test::capturingVisit();
        r.startMode.reset();
        return r;
    }();
    json missing = json::parse(capturingText);
    missing.erase("startMode");
    EXPECT_EQ(Recording::fromJSON(missing), expected);

    json nulls = missing;
    for (const char *key :
        { "endedAt", "label", "mixed", "quality", "lastDeliveryError", "startMode", "pauses", "slept" })
        nulls[key] = nullptr;
    // The outcome sits inside a source, so it needs its own null; it must still read as absent,
    // matching capturingVisit, which has no outcomes.
    nulls["sources"][0]["outcome"] = nullptr;
    EXPECT_EQ(Recording::fromJSON(nulls), expected);
    // Comparing JSON values rather than dumps means the check asks only that the null keys are
    // dropped, not how the text is formatted.
    EXPECT_EQ(Recording::fromJSON(nulls).toJSON(), missing) << "null optionals are left out when written back";
}

TEST(RecordingJSONTest, FractionsOfASecondAndUnusualFileNamesSurvive)
{
    Recording recording = test::deliveredOnceVisit();
    // Six fractional digits on startedAt, a tiny negative endedAt and 1e-7 for pausedAt check that
    // seconds keep full precision when written and read.
    recording.startedAt = Date::fromSecondsSinceReferenceDate(736000000.123456);
    recording.endedAt = Date::fromSecondsSinceReferenceDate(-0.000001);
    recording.pauses->pausedAt = Date::fromSecondsSinceReferenceDate(1e-7);
    // The path contains a space, non-ASCII letters, %, # and ?; each of these would change meaning
    // if the path were parsed as URL text instead of a local file.
    recording.sources[1].url = QUrl::fromLocalFile(QStringLiteral("/home/Dr Müller/Recordings/50% #1?.wav"));
    const std::string text = recording.toJSON().dump();
    // The search includes the trailing comma, so a longer written form that merely starts with
    // these digits would not match.
    EXPECT_NE(text.find("736000000.123456,"), std::string::npos);
    const Recording read = readText(text);
    EXPECT_EQ(read, recording);
    EXPECT_EQ(read.sources[1].url.toLocalFile(), QStringLiteral("/home/Dr Müller/Recordings/50% #1?.wav"));
    // Writing the read record again must give identical text, so encoding is stable across a round
    // trip.
    EXPECT_EQ(read.toJSON().dump(), text);
}

// One corruption of deliveredOnceText: a JSON pointer to the spot, the value to put there, and the
// expected error kind, dotted coding path and, optionally, exact message.
struct MalformedCase
{
    const char *name;
    const char *pointer;
    std::optional<json> replacement; // none: remove the key
    Kind kind;
    const char *path;
    const char *message = nullptr;
};

class MalformedRecording : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedRecording, FailsTheWholeRecordWithThePathOfTheFault)
{
    const MalformedCase &c = GetParam();
    json value = json::parse(deliveredOnceText);
    const json::json_pointer pointer(c.pointer);
    // Assigning at the pointer creates the key if it is absent, as for measuredRates/speakers;
    // otherwise the pointer's last token is erased from its parent object.
    if (c.replacement)
        value[pointer] = *c.replacement;
    else
        value[pointer.parent_pointer()].erase(pointer.back());
    try {
        Recording::fromJSON(value);
        // Reaching this line means fromJSON accepted the input; any other exception type escapes
        // the catch and also fails the test.
        FAIL() << "read a malformed recording";
    } catch (const RecordingDecodingError &error) {
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_EQ(error.codingPath(), c.path) << error.what();
        if (c.message) {
            EXPECT_EQ(error.message(), c.message);
        }
        // The coding path must also appear in what(), so the message alone shows where the record
        // broke.
        EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos);
    }
}

// Two known case keys; a state must hold exactly one, and a key naming no case, as in noStateKey,
// counts as none.
const json twoStates = json::parse(R"({"mixing":{},"capturing":{}})");

// Paths use dots for object keys and [n] for array indices, and a map key names its entry, as in
// mixed.measuredRates.speakers. A missing key gives keyNotFound, a null gives valueNotFound and a
// wrong JSON type gives typeMismatch. A right type with a bad value gives dataCorrupted:
// negatives, fractions, integral doubles such as 2.0, integers beyond their width (2^64 for host
// times, 2^63 for frames, 2^32 for channel count), bad UUIDs or URLs, and unknown kinds, modes or
// verdicts.
INSTANTIATE_TEST_SUITE_P(RecordingJSONTest, MalformedRecording,
    ::testing::Values(
        MalformedCase { "missingDeliveryAttempts", "/deliveryAttempts", {}, Kind::keyNotFound, "deliveryAttempts" },
        MalformedCase { "nullSources", "/sources", json(nullptr), Kind::valueNotFound, "sources" },
        MalformedCase { "missingId", "/id", {}, Kind::keyNotFound, "id" },
        MalformedCase { "trackWithoutStart", "/sources/1/start", {}, Kind::keyNotFound, "sources[1].start" },
        MalformedCase { "ledgerWithoutCount", "/pauses/count", {}, Kind::keyNotFound, "pauses.count" },
        MalformedCase { "sleepWithoutSeconds", "/slept/closedSeconds", {}, Kind::keyNotFound, "slept.closedSeconds" },
        MalformedCase {
            "startedAtAsText", "/startedAt", json("2024-04-28T10:15:00Z"), Kind::typeMismatch, "startedAt" },
        MalformedCase { "sourcesAsObject", "/sources", json::object(), Kind::typeMismatch, "sources" },
        MalformedCase { "trackAsArray", "/sources/0", json::array(), Kind::typeMismatch, "sources[0]" },
        MalformedCase { "labelAsNumber", "/label", json(3), Kind::typeMismatch, "label" },
        MalformedCase { "negativeHostTime", "/sources/0/outcome/firstBufferHostTime", json(-1), Kind::dataCorrupted,
            "sources[0].outcome.firstBufferHostTime" },
        MalformedCase { "hostTimeBeyond64Bits", "/sources/0/outcome/lastBufferHostTime",
            json::parse("18446744073709551616"), Kind::dataCorrupted, "sources[0].outcome.lastBufferHostTime" },
        MalformedCase { "fractionalFrames", "/sources/1/outcome/framesWritten", json(1.5), Kind::dataCorrupted,
            "sources[1].outcome.framesWritten" },
        MalformedCase {
            "integralDoubleForCount", "/deliveryAttempts", json(2.0), Kind::dataCorrupted, "deliveryAttempts" },
        MalformedCase { "framesBeyondSigned64Bits", "/sources/1/outcome/framesWritten", json(uint64_t(1) << 63),
            Kind::dataCorrupted, "sources[1].outcome.framesWritten" },
        MalformedCase { "negativeChannelCount", "/sources/0/start/channelCount", json(-2), Kind::dataCorrupted,
            "sources[0].start.channelCount" },
        MalformedCase { "channelCountBeyond32Bits", "/sources/0/start/channelCount", json(4294967296ull),
            Kind::dataCorrupted, "sources[0].start.channelCount" },
        MalformedCase { "channelCountAsText", "/sources/0/start/channelCount", json("2"), Kind::typeMismatch,
            "sources[0].start.channelCount" },
        MalformedCase { "badUUID", "/id", json("6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5"), Kind::dataCorrupted, "id" },
        MalformedCase {
            "bracedUUID", "/id", json("{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B}"), Kind::dataCorrupted, "id" },
        MalformedCase { "emptyURL", "/sources/0/url", json(""), Kind::dataCorrupted, "sources[0].url" },
        MalformedCase { "unparsableURL", "/mixed/url", json("file://[bad"), Kind::dataCorrupted, "mixed.url" },
        MalformedCase { "unknownKind", "/sources/1/kind", json("speakers"), Kind::dataCorrupted, "sources[1].kind" },
        MalformedCase { "modeInOtherCase", "/startMode", json("Visit"), Kind::dataCorrupted, "startMode" },
        MalformedCase { "twoStateKeys", "/state", twoStates, Kind::typeMismatch, "state",
            "Invalid number of keys found, expected one." },
        MalformedCase { "noStateKey", "/state", json::parse(R"({"paused":{}})"), Kind::typeMismatch, "state",
            "Invalid number of keys found, expected one." },
        MalformedCase { "emptyState", "/state", json::object(), Kind::typeMismatch, "state",
            "Invalid number of keys found, expected one." },
        MalformedCase { "stateAsText", "/state", json("capturing"), Kind::typeMismatch, "state" },
        MalformedCase {
            "stateCaseNull", "/state", json::parse(R"({"mixing":null})"), Kind::valueNotFound, "state.mixing" },
        MalformedCase {
            "stateCaseText", "/state", json::parse(R"({"mixing":"now"})"), Kind::typeMismatch, "state.mixing" },
        MalformedCase { "uploadedWithoutID", "/state", json::parse(R"({"uploaded":{}})"), Kind::keyNotFound,
            "state.uploaded.recordingID" },
        MalformedCase { "numericReason", "/state", json::parse(R"({"needsAttention":{"reason":5}})"),
            Kind::typeMismatch, "state.needsAttention.reason" },
        MalformedCase { "mixWithoutDuration", "/mixed/duration", json(nullptr), Kind::valueNotFound, "mixed.duration" },
        MalformedCase { "rateKeyedByUnknownKind", "/mixed/measuredRates/speakers", json(48000.0), Kind::dataCorrupted,
            "mixed.measuredRates.speakers" },
        MalformedCase { "rejectedRateWithoutNominal", "/mixed/rejectedRates/microphone",
            json::parse(R"({"measured":47000})"), Kind::keyNotFound, "mixed.rejectedRates.microphone.nominal" },
        MalformedCase { "bleedAsNumber", "/mixed/bleed", json(0.4), Kind::typeMismatch, "mixed.bleed" },
        MalformedCase {
            "shortReadsFractional", "/mixed/shortReads", json(0.5), Kind::dataCorrupted, "mixed.shortReads" },
        MalformedCase { "contributedUnknownKind", "/mixed/contributed/1", json("camera"), Kind::dataCorrupted,
            "mixed.contributed[1]" },
        MalformedCase { "unknownVerdict", "/quality/verdict", json("ok"), Kind::dataCorrupted, "quality.verdict" },
        MalformedCase { "qualityWithoutReasons", "/quality/reasons", {}, Kind::keyNotFound, "quality.reasons" },
        MalformedCase {
            "reasonNotText", "/quality/reasons", json::parse("[1]"), Kind::typeMismatch, "quality.reasons[0]" },
        MalformedCase { "droppedKeyedByUnknownKind", "/quality/droppedSamples/camera", json(1), Kind::dataCorrupted,
            "quality.droppedSamples.camera" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecordingJSONTest, ATopLevelThatIsNoObjectFails)
{
    // Each input parses as JSON but is an array, null, a string or a number rather than an object.
    for (const char *text : { "[]", "null", "\"recording\"", "42" }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(readText(text), RecordingDecodingError);
    }
}

// A named change that puts a non-finite double into a copy of deliveredOnceVisit, paired with the
// coding path the encoding error must report.
struct UnwritableCase
{
    const char *name;
    std::function<void(Recording &)> corrupt;
    const char *path;
};

class UnwritableRecording : public ::testing::TestWithParam<UnwritableCase>
{
};

TEST_P(UnwritableRecording, RefusesANumberThatIsNotFinite)
{
    Recording recording = test::deliveredOnceVisit();
    GetParam().corrupt(recording);
    try {
        (void)recording.toJSON();
        FAIL() << "wrote a number JSON cannot hold";
    } catch (const RecordingEncodingError &error) {
        EXPECT_EQ(error.codingPath(), GetParam().path);
    }
}

// NaN and both infinities are values a plain JSON number cannot hold; the cases below use each of
// them.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The cases reach doubles at every depth: top-level dates, track starts and outcomes, mix fields,
// map values keyed by source kind, the nested rejected-rate and bleed objects, quality, and both
// ledgers. The rejectedRate case adds a systemAudio entry to a map that was empty, so the path
// ends in .measured; the pausedAt case sets a date the fixture leaves unset.
INSTANTIATE_TEST_SUITE_P(RecordingJSONTest, UnwritableRecording,
    ::testing::Values(UnwritableCase { "startedAt",
                          [](Recording &r) { r.startedAt = Date::fromSecondsSinceReferenceDate(inf); }, "startedAt" },
        UnwritableCase { "sampleRate", [](Recording &r) { r.sources[1].start.nominalSampleRate = notANumber; },
            "sources[1].start.nominalSampleRate" },
        UnwritableCase {
            "paused", [](Recording &r) { r.sources[0].outcome->paused = -inf; }, "sources[0].outcome.paused" },
        UnwritableCase { "mixDuration", [](Recording &r) { r.mixed->duration = notANumber; }, "mixed.duration" },
        UnwritableCase { "alignment", [](Recording &r) { r.mixed->alignmentOffsets[SourceKind::microphone] = inf; },
            "mixed.alignmentOffsets.microphone" },
        UnwritableCase { "rejectedRate",
            [](Recording &r) {
                (*r.mixed->rejectedRates)[SourceKind::systemAudio] = MixResult::RejectedRate { notANumber, 48000.0 };
            },
            "mixed.rejectedRates.systemAudio.measured" },
        UnwritableCase {
            "bleed", [](Recording &r) { r.mixed->bleed->correlation = notANumber; }, "mixed.bleed.correlation" },
        UnwritableCase { "qualityRate",
            [](Recording &r) { r.quality->measuredRates[SourceKind::microphone] = notANumber; },
            "quality.measuredRates.microphone" },
        UnwritableCase { "slept", [](Recording &r) { r.quality->sleptSeconds = inf; }, "quality.sleptSeconds" },
        UnwritableCase { "pauses", [](Recording &r) { r.pauses->closedSeconds = notANumber; }, "pauses.closedSeconds" },
        UnwritableCase { "pausedAt",
            [](Recording &r) { r.pauses->pausedAt = Date::fromSecondsSinceReferenceDate(notANumber); },
            "pauses.pausedAt" },
        UnwritableCase { "sleepLedger", [](Recording &r) { r.slept->closedSeconds = inf; }, "slept.closedSeconds" }),
    [](const auto &info) { return std::string(info.param.name); });
