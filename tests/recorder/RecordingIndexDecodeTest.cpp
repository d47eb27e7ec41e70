/*
 * Checks that RecordingIndexFile::decode turns an encoded list back into the same recordings, one
 * salvaged element per encoded one, and that on malformed text it throws nlohmann's parse_error at
 * the same byte offset a whole-document parse reports. visits builds the fixtures that both tests
 * feed through encode before editing the text.
 */
#include "VelmoraCaptureCore/recorder/RecordingIndexFile.h"

#include "RecorderFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::finishedVisit;

// Builds count finished visits with distinct zero-padded ids, so n = 7 gives "20240428-000007",
// each labelled with JSON punctuation and escapes.
std::vector<Recording> visits(int count)
{
    std::vector<Recording> recordings;
    for (int n = 0; n < count; ++n) {
        Recording recording
            = finishedVisit(QStringLiteral("/recordings"), QStringLiteral("20240428-%1").arg(n, 6, 10, QChar(u'0')));
        // Brackets, braces, commas and escaped quotes inside strings must not split an element.
        recording.label = QStringLiteral("Visit %1: \"[a, {b}]\" \\ ,").arg(n);
        recordings.push_back(recording);
    }
    return recordings;
}

TEST(RecordingIndexDecodeTest, AListLongEnoughToShareOutReadsBackElementForElement)
{
    // Covers an empty list, a single element, sizes on either side of 128 and a long list.
    for (const int count : { 0, 1, 127, 128, 1000 }) {
        const std::vector<Recording> recordings = visits(count);
        QByteArray text = QByteArray::fromStdString(RecordingIndexFile::encode(recordings));
        // Adds whitespace and a newline wherever an object follows a comma, so decode must not
        // depend on compact separators.
        text.replace(",{", " ,\n {");
        const std::vector<SalvagedRecording> elements = RecordingIndexFile::decode(text);
        ASSERT_EQ(elements.size(), recordings.size()) << count;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            ASSERT_TRUE(elements[i].recording) << i;
            EXPECT_EQ(*elements[i].recording, recordings[i]) << i;
        }
    }
}

TEST(RecordingIndexDecodeTest, ABrokenLongListFailsAtTheSamePlaceAsOneWholeParse)
{
    const std::string valid = RecordingIndexFile::encode(visits(300));
    const std::string cases[] = {
        valid.substr(0, valid.size() - 1) + ",]", // a trailing comma
        valid.substr(0, valid.size() - 1) + ",,{}]", // an empty element
        valid + " x", // text after the list
        valid.substr(0, valid.size() - 1), // no end
        valid.substr(0, valid.size() - 1) + "}]", // a brace too many
    };
    for (const std::string &text : cases) {
        std::size_t expected = 0;
        try {
            const nlohmann::json parsed = nlohmann::json::parse(text);
            // Reached only if the text parses, which would mean the case is not broken at all.
            EXPECT_TRUE(parsed.is_discarded());
            ADD_FAILURE() << "the case is valid JSON";
        } catch (const nlohmann::json::parse_error &error) {
            expected = error.byte;
        }
        try {
            const auto elements = RecordingIndexFile::decode(QByteArray::fromStdString(text));
            // Reached only if decode returned instead of throwing.
            EXPECT_TRUE(elements.empty());
            ADD_FAILURE() << "read without an error";
        } catch (const nlohmann::json::parse_error &error) {
            EXPECT_EQ(error.byte, expected);
        }
    }
}

} // namespace
} // namespace velmora
