/*
 * Pins the redactor's behaviour through table-driven cases. They cover how a metadata key splits
 * into lower-case words, and how those words decide whether a value is masked to its last four
 * characters, replaced whole or scrubbed as free text. They also cover which URL queries, tokens
 * and bearer credentials the text scrubber replaces. Each row is checked on its own, with its key
 * or name printed on failure, and character counts are of user-perceived characters, not UTF-16
 * units.
 */
#include "VelmoraCaptureCore/diagnostics/Redactor.h"

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

using velmora::Redactor;

namespace {

// A key and the lower-case words it must split into, in order.
struct KeyWordsCase
{
    QString key;
    QStringList words;
};

TEST(RedactorTest, KeyWordsSplitAtSeparatorsAndCaseBoundaries)
{
    // Words split at separators and where a lower-case letter meets a capital, and a run of
    // capitals ends before the capital that starts a lower-case word, so URLString gives url and
    // string. A digit opens no word, so step1Duration stays one word, and a key that is empty or
    // made only of separators gives no words.
    const KeyWordsCase cases[] = {
        { QStringLiteral("recordingID"), { QStringLiteral("recording"), QStringLiteral("id") } },
        { QStringLiteral("userId"), { QStringLiteral("user"), QStringLiteral("id") } },
        { QStringLiteral("user_id"), { QStringLiteral("user"), QStringLiteral("id") } },
        { QStringLiteral("URLString"), { QStringLiteral("url"), QStringLiteral("string") } },
        { QStringLiteral("uploadURL"), { QStringLiteral("upload"), QStringLiteral("url") } },
        { QStringLiteral("X-Api-Key"), { QStringLiteral("x"), QStringLiteral("api"), QStringLiteral("key") } },
        { QStringLiteral("a.b c--d"),
            { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") } },
        { QStringLiteral("step1Duration"), { QStringLiteral("step1duration") } },
        { QStringLiteral("ÉtéÀvenir"), { QStringLiteral("été"), QStringLiteral("àvenir") } },
        { QString(), {} },
        { QStringLiteral("_-. ."), {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Redactor::keyWords(c.key), c.words) << c.key.toStdString();
}

TEST(RedactorTest, KeyWordsCountUserPerceivedCharacters)
{
    // "e" + combining acute is one character: lowercase, so the capital after it opens a word.
    EXPECT_EQ(Redactor::keyWords(QStringLiteral("cafe\u0301Id")),
        (QStringList { QStringLiteral("cafe\u0301"), QStringLiteral("id") }));
}

// A key, the value stored under it, and what scrubMetadata must give back for it.
struct MetadataCase
{
    QString key;
    QString value;
    QString expected;
};

TEST(RedactorTest, MetadataValuesFollowTheWordsOfTheirKeys)
{
    // r is the whole-value replacement, whatever text the redactor uses for it.
    const QString r = Redactor::redacted;
    // An identifier value of four characters or fewer goes whole, as the third row shows, while
    // five or more become four asterisks and the last four, so 12345 gives ****2345. A key with
    // the word visit keeps its value even beside the word id. A sensitive key replaces even an
    // empty value, and keychain and monkey are single words that match no rule, so their values
    // only pass the text scrubber.
    const MetadataCase cases[] = {
        // identifiers keep their last four characters
        { QStringLiteral("recordingID"), QStringLiteral("ABCD1234"), QStringLiteral("****1234") },
        { QStringLiteral("recording_id"), QStringLiteral("12345"), QStringLiteral("****2345") },
        { QStringLiteral("recordingID"), QStringLiteral("1234"), r },
        { QStringLiteral("userId"), QStringLiteral("u-00042"), QStringLiteral("****0042") },
        // a visit is no identifier word: the issues screen matches the whole value with the recent list
        { QStringLiteral("visit"), QStringLiteral("7D2C4C1E-0000-4000-8000-00000000000A"),
            QStringLiteral("7D2C4C1E-0000-4000-8000-00000000000A") },
        { QStringLiteral("visits"), QStringLiteral("A1,B2"), QStringLiteral("A1,B2") },
        { QStringLiteral("visitID"), QStringLiteral("abc"), QStringLiteral("abc") },
        // the identifier rule wins over the sensitive one
        { QStringLiteral("recordingURL"), QStringLiteral("https://x.example/a?sig=1"), QStringLiteral("****ig=1") },
        // sensitive values go whole
        { QStringLiteral("accessToken"), QStringLiteral("anything"), r },
        { QStringLiteral("uploadURL"), QStringLiteral("https://x.example/a"), r },
        { QStringLiteral("tokenCount"), QStringLiteral("5"), r },
        { QStringLiteral("X-Api-Key"), QStringLiteral("k"), r },
        { QStringLiteral("Set-Cookie"), QStringLiteral("sid=abc"), r },
        { QStringLiteral("sessionId"), QStringLiteral("s1"), r },
        { QStringLiteral("otp"), QStringLiteral("123456"), r },
        { QStringLiteral("backupPassphrase"), QStringLiteral("hunter2"), r },
        { QStringLiteral("authorization"), QString(), r },
        // only whole words count; the rest is scrubbed as text
        { QStringLiteral("keychain"), QStringLiteral("login"), QStringLiteral("login") },
        { QStringLiteral("monkey"), QStringLiteral("see https://a.example/p?q=1 now"),
            QStringLiteral("see https://a.example/p?[REDACTED] now") },
        { QStringLiteral("error"), QStringLiteral("eyJa.b.c failed"), QStringLiteral("[REDACTED_JWT] failed") },
        { QStringLiteral("__"), QStringLiteral("eyJa.b.c"), QStringLiteral("[REDACTED_JWT]") },
        { QStringLiteral("device"), QStringLiteral("microphone"), QStringLiteral("microphone") },
    };
    // Gathers every row into one map; recordingID appears twice, so the map keeps the later value,
    // and the check after the loop only proves that scrubbing many entries together keeps each
    // key.
    QMap<QString, QString> input;
    for (const auto &c : cases) {
        // Each row is first scrubbed alone, so its result cannot depend on another key.
        const auto scrubbed = Redactor::scrubMetadata({ { c.key, c.value } });
        ASSERT_EQ(scrubbed.keys(), QStringList { c.key });
        EXPECT_EQ(scrubbed.value(c.key), c.expected) << c.key.toStdString();
        input.insert(c.key, c.value);
    }
    const auto all = Redactor::scrubMetadata(input);
    EXPECT_EQ(all.keys(), input.keys());
}

TEST(RedactorTest, IdentifierMaskCountsUserPerceivedCharacters)
{
    // Each emoji is one character but two UTF-16 units: four of them fall under the four-or-fewer
    // rule, and five keep the last four.
    const QString four = QStringLiteral("😀😃😄😁");
    const QString five = QStringLiteral("🙂😀😃😄😁");
    EXPECT_EQ(Redactor::scrubMetadata({ { QStringLiteral("userID"), four } }).value(QStringLiteral("userID")),
        Redactor::redacted);
    EXPECT_EQ(Redactor::scrubMetadata({ { QStringLiteral("userID"), five } }).value(QStringLiteral("userID")),
        QStringLiteral("****") + four);
    // A flag is two scalars but one character.
    const QString flags = QStringLiteral("🇫🇷🇩🇪🇮🇹🇪🇸🇳🇱");
    // Five flags, so the mask covers the first and keeps four; counting scalars instead would keep
    // only two flags.
    EXPECT_EQ(Redactor::scrubMetadata({ { QStringLiteral("recording"), flags } }).value(QStringLiteral("recording")),
        QStringLiteral("****🇩🇪🇮🇹🇪🇸🇳🇱"));
}

// name labels the row in failure output.
struct TextCase
{
    const char *name;
    QString text;
    QString expected;
};

TEST(RedactorTest, TextLosesTokensQueriesAndFragments)
{
    // A query is cut from its question mark to the next white space, fragment included, but only
    // after a lower-case http or https scheme; a fragment alone, another scheme or a capital
    // scheme stays. Text starting eyJ with two dots, even with nothing after the second, becomes
    // the JWT marker, while the bare prefix stays. A token inside a query goes with the query.
    // After bearer as a whole word in either case, the credential up to a space or quote goes, and
    // a JWT there gets the JWT marker.
    const TextCase cases[] = {
        { "query and fragment",
            QStringLiteral("PUT https://s.example/b/o.wav?X-Sig=abc&e=1#part failed: 403 Forbidden"),
            QStringLiteral("PUT https://s.example/b/o.wav?[REDACTED] failed: 403 Forbidden") },
        // only a lowercase scheme followed by a question mark is a URL query
        { "scheme in capitals", QStringLiteral("HTTPS://S.example/o.wav?sig=abc done"),
            QStringLiteral("HTTPS://S.example/o.wav?sig=abc done") },
        { "mixed-case scheme", QStringLiteral("Http://a.example/?x=1"), QStringLiteral("Http://a.example/?x=1") },
        { "fragment without a query", QStringLiteral("open https://a.example/cb#state=abc now"),
            QStringLiteral("open https://a.example/cb#state=abc now") },
        { "no query", QStringLiteral("see https://a.example/path/file.wav."),
            QStringLiteral("see https://a.example/path/file.wav.") },
        { "other scheme", QStringLiteral("ftp://a.example/x?y=1"), QStringLiteral("ftp://a.example/x?y=1") },
        { "two URLs", QStringLiteral("https://a.example?x=1 http://b.example/p?y=2"),
            QStringLiteral("https://a.example?[REDACTED] http://b.example/p?[REDACTED]") },
        { "query ends at any white space", QStringLiteral("https://a.example/p?x=1\u2003after"),
            QStringLiteral("https://a.example/p?[REDACTED]\u2003after") },
        { "two tokens", QStringLiteral("a eyJhbGciOi.eyJzdWIi.c2ln b eyJx.eyJy.z"),
            QStringLiteral("a [REDACTED_JWT] b [REDACTED_JWT]") },
        { "token with empty signature", QStringLiteral("t=eyJhbGciOi.eyJzdWIi. end"),
            QStringLiteral("t=[REDACTED_JWT] end") },
        { "bare token prefix", QStringLiteral("eyJhbGciOiJIUzI1NiJ9"), QStringLiteral("eyJhbGciOiJIUzI1NiJ9") },
        { "token inside a query", QStringLiteral("https://a.example/p?t=eyJa.eyJb.c"),
            QStringLiteral("https://a.example/p?[REDACTED]") },
        { "bearer token", QStringLiteral("Authorization: Bearer abc.DEF-ghi_~+/== rejected"),
            QStringLiteral("Authorization: Bearer [REDACTED] rejected") },
        { "bearer in a JSON text", QStringLiteral(R"({"Authorization":"bearer s3cr3t"})"),
            QStringLiteral(R"({"Authorization":"bearer [REDACTED]"})") },
        { "bearer JWT", QStringLiteral("Bearer eyJa.eyJb.c"), QStringLiteral("Bearer [REDACTED_JWT]") },
        { "bearer inside a word", QStringLiteral("cardbearer abc"), QStringLiteral("cardbearer abc") },
        { "plain message", QStringLiteral("The microphone stopped delivering audio."),
            QStringLiteral("The microphone stopped delivering audio.") },
        { "empty", QString(), QString() },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Redactor::scrubText(c.text), c.expected) << c.name;
}

TEST(RedactorTest, ScrubbingIsIdempotent)
{
    // Mixes all three rules, including a token inside a query, so the check shows that the markers
    // one pass leaves trigger none of the rules on a second pass.
    const QString text = QStringLiteral("Bearer abc https://a.example/p?x=eyJa.eyJb.c eyJq.eyJr.s");
    const QString once = Redactor::scrubText(text);
    EXPECT_EQ(Redactor::scrubText(once), once);
}

} // namespace
