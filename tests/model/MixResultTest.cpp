/*
 * Checks how MixResult is written to and read from JSON. It covers the exact output text for a mix
 * with nothing rejected, round trips through text with rejections and bleed, older stored results
 * that lack the optional fields, rejection of each required key when it is missing or null, and
 * which orderings affect equality. Each test builds a MixResult from the local dictationMix helper
 * or from the delivered visit fixture, writes it with toJSON and reads it back with fromJSON.
 */
#include "RecordingFixtures.h"

#include "VelmoraCaptureCore/model/MixResult.h"
#include "VelmoraCaptureCore/model/RecordingDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using json = nlohmann::json;

namespace {

// A dictation's mix as the mixer leaves it: one source, nothing rejected, no bleed.
MixResult dictationMix()
{
    // skipped and bleed keep their defaults, so the written text has an empty skipped list and no
    // bleed key at all.
    MixResult mix;
    mix.url = test::recordingFile(QStringLiteral("mac-20240428-110000.wav"));
    mix.frames = 160000;
    mix.duration = 10.0;
    mix.contributed = { SourceKind::microphone };
    mix.alignmentOffsets = { { SourceKind::microphone, 0.0 } };
    mix.measuredRates = { { SourceKind::microphone, 44100.25 } };
    // The two rejection maps are set to empty maps rather than left unset, so they are written as
    // {}; the third test shows that unset ones are left out instead.
    mix.rejectedRates = std::map<SourceKind, MixResult::RejectedRate> {};
    mix.rejectedOffsets = std::map<SourceKind, double> {};
    mix.shortReads = 0;
    return mix;
}

} // namespace

TEST(MixResultTest, NothingRejectedWritesEmptyMapsAndLeavesBleedOut)
{
    // The expected text has its keys sorted alphabetically and still writes the empty skipped list
    // as []; it has no bleed key because bleed was never set.
    EXPECT_EQ(dictationMix().toJSON().dump(),
        R"({"alignmentOffsets":{"microphone":0.0},"contributed":["microphone"],"duration":10.0,"frames":160000,)"
        R"("measuredRates":{"microphone":44100.25},"rejectedOffsets":{},"rejectedRates":{},"shortReads":0,)"
        R"("skipped":[],"url":"file:///home/clinician/.local/share/VelmoraCapture/Recordings/mac-20240428-110000.wav"})");
}

TEST(MixResultTest, RejectionsAndBleedRoundTrip)
{
    // Starts from the delivered fixture so bleed is already present; the lines below add a skipped
    // source and one entry to each rejection map.
    MixResult mix = test::deliveredOnceVisit().mixed.value();
    mix.skipped = { SourceKind::systemAudio };
    mix.contributed = { SourceKind::microphone };
    mix.alignmentOffsets = { { SourceKind::microphone, 0.0 } };
    mix.rejectedRates
        = std::map<SourceKind, MixResult::RejectedRate> { { SourceKind::microphone, { 46000.0, 48000.0 } } };
    mix.rejectedOffsets = std::map<SourceKind, double> { { SourceKind::systemAudio, 42.5 } };
    mix.shortReads = 3;
    const json written = mix.toJSON();
    EXPECT_EQ(written["rejectedRates"], json::parse(R"({"microphone":{"measured":46000.0,"nominal":48000.0}})"));
    EXPECT_EQ(written["rejectedOffsets"], json::parse(R"({"systemAudio":42.5})"));
    // Parsing the dumped string rather than reusing written checks that the round trip survives
    // plain text, including the nested measured/nominal pair of each rejected rate.
    EXPECT_EQ(MixResult::fromJSON(json::parse(written.dump())), mix);
}

TEST(MixResultTest, AnOlderResultWithoutTheOptionalFieldsStaysWithoutThem)
{
    json stored = dictationMix().toJSON();
    stored.erase("rejectedRates");
    stored.erase("rejectedOffsets");
    // Explicit nulls are tried alongside erased keys, so both shapes of an absent optional are
    // covered; the rewrite must then omit all four keys.
    stored["shortReads"] = nullptr;
    stored["bleed"] = nullptr;
    const MixResult read = MixResult::fromJSON(stored);
    EXPECT_FALSE(read.rejectedRates);
    EXPECT_FALSE(read.rejectedOffsets);
    EXPECT_FALSE(read.shortReads);
    EXPECT_FALSE(read.bleed);
    const json rewritten = read.toJSON();
    for (const char *key : { "rejectedRates", "rejectedOffsets", "shortReads", "bleed" })
        EXPECT_EQ(rewritten.count(key), 0u) << key;
}

TEST(MixResultTest, EveryRequiredKeyIsRequired)
{
    for (const char *key :
        { "url", "frames", "duration", "contributed", "skipped", "alignmentOffsets", "measuredRates" }) {
        // A fresh copy is made for each key, so only one key is faulty per check; a removed key
        // and a null value must both throw.
        json stored = dictationMix().toJSON();
        stored.erase(key);
        EXPECT_THROW(MixResult::fromJSON(stored), RecordingDecodingError) << key;
        stored[key] = nullptr;
        EXPECT_THROW(MixResult::fromJSON(stored), RecordingDecodingError) << key;
    }
}

TEST(MixResultTest, ListOrderCountsAndMapOrderDoesNot)
{
    MixResult a = test::deliveredOnceVisit().mixed.value();
    MixResult b = a;
    // contributed is a list, so swapping its two entries makes the results unequal.
    std::swap(b.contributed[0], b.contributed[1]);
    EXPECT_NE(a, b);

    // These objects list systemAudio before microphone, the reverse of the written order, but
    // carry the fixture's values, so reading them must still give an equal result.
    const json reordered = json::parse(
        R"({"measuredRates":{"systemAudio":48000.5,"microphone":47999.75},"alignmentOffsets":{"systemAudio":0.0,"microphone":0.0125}})");
    json stored = a.toJSON();
    stored["measuredRates"] = reordered["measuredRates"];
    stored["alignmentOffsets"] = reordered["alignmentOffsets"];
    EXPECT_EQ(MixResult::fromJSON(stored), a);
}
