/*
 * Tests the account field of Recording. The field is left out of the JSON when unset, round-trips
 * when set, and rejects a value that is not a string. It holds a 64-character hash that ignores
 * surrounding spaces and letter case and does not contain the name.
 */
#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/model/RecordingDecodingError.h"

#include "tests/model/RecordingFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(RecordingAccountTest, TheAccountHashRoundTripsAndOlderRecordsHaveNone)
{
    Recording recording = test::deliveredOnceVisit();
    // The fixture has no account, so the key is absent and decoding gives nullopt.
    EXPECT_FALSE(recording.toJSON().contains("account"));
    EXPECT_EQ(Recording::fromJSON(recording.toJSON()).account, std::nullopt);

    recording.account = Recording::accountHash(QStringLiteral("clinician@example.test"));
    const nlohmann::json encoded = recording.toJSON();
    EXPECT_EQ(encoded.at("account"), recording.account->toStdString());
    EXPECT_EQ(Recording::fromJSON(encoded), recording);

    nlohmann::json wrong = encoded;
    // A number where a string is expected makes decoding throw RecordingDecodingError.
    wrong["account"] = 7;
    EXPECT_THROW(Recording::fromJSON(wrong), RecordingDecodingError);
}

TEST(RecordingAccountTest, TheHashNamesTheAccountWithoutSpellingItOut)
{
    const QString hash = Recording::accountHash(QStringLiteral("clinician@example.test"));
    EXPECT_EQ(hash.size(), 64);
    EXPECT_FALSE(hash.contains(QStringLiteral("clinician")));
    // Spaces and case are normalised before hashing, so this spelling gives the same hash.
    EXPECT_EQ(Recording::accountHash(QStringLiteral(" Clinician@Example.TEST ")), hash);
    EXPECT_NE(Recording::accountHash(QStringLiteral("colleague@example.test")), hash);
}

} // namespace
} // namespace velmora
