#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

/// The one scrubber every diagnostic text passes before it is logged or leaves the process: it removes
/// JSON Web Tokens, bearer tokens and the query and fragment of URLs from free text, and decides per
/// metadata key, from the words the key is made of, whether the value is an identifier (cut to its last
/// four characters), a sensitive value (replaced whole) or ordinary text (scrubbed like a message).
/// Stateless; every operation may run on any thread.
class Redactor
{
public:
    static inline const QString redacted = QStringLiteral("[REDACTED]");
    static inline const QString redactedJWT = QStringLiteral("[REDACTED_JWT]");
    static inline const QString identifierMask = QStringLiteral("****");

    /// A key made of any of these lowercase words has its value replaced by "[REDACTED]".
    static const QSet<QString> &sensitiveKeyWords();
    /// A key made of any of these keeps only the last four characters of its value.
    static const QSet<QString> &identifierKeyWords();

    static QString scrubText(const QString &text);
    static QMap<QString, QString> scrubMetadata(const QMap<QString, QString> &metadata);

    /// Splits a metadata key into lowercase words at "_", "-", " ", "." and at camel-case boundaries
    /// ("URLString" → url, string). Counts user-perceived characters; digits never open or close a word.
    static QStringList keyWords(const QString &key);

private:
    static QString scrubValue(const QString &key, const QString &value);
};

} // namespace velmora
