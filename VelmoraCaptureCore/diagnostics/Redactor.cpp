/*
 * Scrubs diagnostic text and metadata. Free text passes the token, URL-query and bearer patterns
 * in that order. A metadata value is judged first by its key: the key is cut into graphemes, split
 * into lowercase words, and widened with each adjacent pair joined, and those words decide whether
 * the value keeps its last four characters, is replaced whole, or is scrubbed as text. Patterns
 * and word sets are function-local statics built on first use.
 */
#include "VelmoraCaptureCore/diagnostics/Redactor.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <optional>

namespace velmora {

namespace {

// Cuts text at each grapheme boundary the finder reports, so a letter with a combining mark counts
// as one element.
QStringList graphemes(const QString &text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        result.append(text.mid(start, end - start));
        start = end;
    }
    return result;
}

// One Unicode scalar, or nullopt for a cluster of several.
std::optional<char32_t> singleScalar(const QString &grapheme)
{
    const auto scalars = grapheme.toUcs4();
    if (scalars.size() != 1)
        return std::nullopt;
    return scalars.front();
}

// A single scalar is judged by its Unicode category. Any other grapheme counts when uppercasing
// leaves it unchanged and lowercasing does not, so a decomposed É (E plus a combining accent) is
// uppercase. Digits pass neither this test nor isLowercase.
bool isUppercase(const QString &grapheme)
{
    if (const auto scalar = singleScalar(grapheme); scalar && QChar::isUpper(*scalar))
        return true;
    return grapheme.toUpper() == grapheme && grapheme.toLower() != grapheme;
}

// Same two-step test as isUppercase, with the case directions swapped.
bool isLowercase(const QString &grapheme)
{
    if (const auto scalar = singleScalar(grapheme); scalar && QChar::isLower(*scalar))
        return true;
    return grapheme.toLower() == grapheme && grapheme.toUpper() != grapheme;
}

bool isSeparator(const QString &grapheme)
{
    return grapheme == u"_" || grapheme == u"-" || grapheme == u" " || grapheme == u".";
}

// \s follows Unicode white space, as it does in ICU patterns.
constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &jwtPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"), unicode);
    return pattern;
}

// A lowercase http or https URL up to its first question mark keeps its scheme, host and path; the query
// and any fragment after it go. A URL with no question mark is left as it is.
const QRegularExpression &urlPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((https?://[^\s?]+)\?[^\s]*)"), unicode);
    return pattern;
}

// The token characters of an Authorization header's bearer credential.
const QRegularExpression &bearerPattern()
{
    // Group 1 keeps the word bearer, in any case, and the white space after it. The token and any
    // trailing = padding are replaced, so "Bearer abc.def==" becomes "Bearer [REDACTED]".
    static const QRegularExpression pattern(QStringLiteral(R"(\b((?i:bearer)\s+)[A-Za-z0-9\-._~+/]+=*)"), unicode);
    return pattern;
}

} // namespace

// Compared with whole words and joined adjacent pairs, never with substrings. "apiKey" hits
// through "key" and "apikey", but "monkey" is one word and does not.
const QSet<QString> &Redactor::sensitiveKeyWords()
{
    static const QSet<QString> words {
        QStringLiteral("password"),
        QStringLiteral("passwd"),
        QStringLiteral("pwd"),
        QStringLiteral("token"),
        QStringLiteral("accesstoken"),
        QStringLiteral("refreshtoken"),
        QStringLiteral("authtoken"),
        QStringLiteral("authorization"),
        QStringLiteral("auth"),
        QStringLiteral("bearer"),
        QStringLiteral("secret"),
        QStringLiteral("key"),
        QStringLiteral("apikey"),
        QStringLiteral("signature"),
        QStringLiteral("credential"),
        QStringLiteral("credentials"),
        QStringLiteral("uri"),
        QStringLiteral("url"),
        QStringLiteral("uploadurl"),
        QStringLiteral("signedurl"),
        QStringLiteral("query"),
        QStringLiteral("fragment"),
        QStringLiteral("cookie"),
        QStringLiteral("session"),
        QStringLiteral("otp"),
        QStringLiteral("passphrase"),
    };
    return words;
}

const QSet<QString> &Redactor::identifierKeyWords()
{
    static const QSet<QString> words {
        QStringLiteral("recording"),
        QStringLiteral("recordingid"),
        QStringLiteral("userid"),
    };
    return words;
}

QString Redactor::scrubText(const QString &text)
{
    QString result = text;
    // Tokens go first, so that a token inside a query is gone even if the URL rule missed it.
    result.replace(jwtPattern(), redactedJWT);
    result.replace(urlPattern(), QStringLiteral("\\1?") + redacted);
    result.replace(bearerPattern(), QStringLiteral("\\1") + redacted);
    return result;
}

QStringList Redactor::keyWords(const QString &key)
{
    const QStringList characters = graphemes(key);
    QStringList words;
    QString current;
    // The emptiness check stops repeated separators, and separators at either end, from adding
    // empty words.
    const auto flush = [&] {
        if (!current.isEmpty()) {
            words.append(current.toLower());
            current.clear();
        }
    };
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const QString &character = characters[i];
        if (isSeparator(character)) {
            flush();
            continue;
        }
        if (i > 0 && isUppercase(character)) {
            const QString &previous = characters[i - 1];
            const bool nextIsLower = i + 1 < characters.size() && isLowercase(characters[i + 1]);
            if (isLowercase(previous) || (isUppercase(previous) && nextIsLower))
                flush();
        }
        current += character;
    }
    flush();
    return words;
}

QString Redactor::scrubValue(const QString &key, const QString &value)
{
    const QStringList words = keyWords(key);
    QSet<QString> tokens(words.begin(), words.end());
    // Joining pairs makes "refresh_token" also yield "refreshtoken" and "user.id" yield "userid".
    // Longer compounds are caught only through their parts.
    for (qsizetype i = 0; i + 1 < words.size(); ++i)
        tokens.insert(words[i] + words[i + 1]);

    // Identifier words are checked before sensitive ones and win. Example: "abc123" has six
    // graphemes and becomes "****c123". A value of four or fewer graphemes is replaced whole, so
    // it never shows in full.
    if (tokens.intersects(identifierKeyWords())) {
        const QStringList characters = graphemes(value);
        if (characters.size() < 5)
            return redacted;
        return identifierMask + characters.mid(characters.size() - 4).join(QString());
    }
    if (tokens.intersects(sensitiveKeyWords()))
        return redacted;
    return scrubText(value);
}

QMap<QString, QString> Redactor::scrubMetadata(const QMap<QString, QString> &metadata)
{
    QMap<QString, QString> result;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        result.insert(it.key(), scrubValue(it.key(), it.value()));
    return result;
}

} // namespace velmora
