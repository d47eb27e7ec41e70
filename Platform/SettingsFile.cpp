#include "Platform/SettingsFile.h"

#include "Platform/FileReplacement.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmora {

namespace {

/// The digit's value in base 8 or 16; none when it is not one.
std::optional<int> digitValue(char16_t c, int base)
{
    int value = -1;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    if (value < 0 || value >= base)
        return std::nullopt;
    return value;
}

bool isHexDigit(char16_t c)
{
    return digitValue(c, 16).has_value();
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The INI form below is the one QSettings reads and writes, so that either reads what the other wrote.

QString escapedKey(const QString &key)
{
    QString escaped;
    for (const QChar c : key) {
        const char16_t ch = c.unicode();
        if (ch == u'/')
            escaped += u'\\';
        else if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'_'
            || ch == u'-' || ch == u'.')
            escaped += c;
        else if (ch <= 0xFF)
            escaped += u'%' + QString::number(ch, 16).toUpper().rightJustified(2, u'0');
        else
            escaped += QStringLiteral("%U") + QString::number(ch, 16).toUpper().rightJustified(4, u'0');
    }
    return escaped;
}

QString unescapedKey(const QString &text)
{
    QString key;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'\\') {
            key += u'/';
            ++i;
            continue;
        }
        if (c == u'%' && i + 1 < text.size()) {
            const qsizetype digits = text[i + 1] == u'U' ? 4 : 2;
            const qsizetype first = i + 1 + (digits == 4 ? 1 : 0);
            bool ok = false;
            const ushort code = first + digits <= text.size() ? text.mid(first, digits).toUShort(&ok, 16) : 0;
            if (ok) {
                key += QChar(code);
                i = first + digits;
                continue;
            }
        }
        key += c;
        ++i;
    }
    return key;
}

QByteArray escapedText(const QString &text)
{
    const QString value = text.startsWith(u'@') ? u'@' + text : text;
    QString escaped;
    bool quoted = false;
    // After a \x escape a hex digit would be read as part of it.
    bool escapeHexDigit = false;
    for (const QChar c : value) {
        const char16_t ch = c.unicode();
        if (ch == u';' || ch == u',' || ch == u'=')
            quoted = true;
        if (escapeHexDigit && isHexDigit(ch)) {
            escaped += QStringLiteral("\\x") + QString::number(ch, 16);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case u'\a':
            escaped += QStringLiteral("\\a");
            break;
        case u'\b':
            escaped += QStringLiteral("\\b");
            break;
        case u'\f':
            escaped += QStringLiteral("\\f");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\v':
            escaped += QStringLiteral("\\v");
            break;
        case u'"':
        case u'\\':
            escaped += u'\\';
            escaped += c;
            break;
        default:
            if (ch <= 0x1F) {
                escaped += QStringLiteral("\\x") + QString::number(ch, 16);
                escapeHexDigit = true;
            } else {
                escaped += c;
            }
        }
    }
    if (quoted || escaped.startsWith(u' ') || escaped.endsWith(u' '))
        escaped = u'"' + escaped + u'"';
    return escaped.toUtf8();
}

/// The one string a value's text holds; none for a list or a value of another type.
std::optional<QString> unescapedText(const QString &text)
{
    static const std::pair<char16_t, char16_t> simpleEscapes[]
        = { { u'a', u'\a' }, { u'b', u'\b' }, { u'f', u'\f' }, { u'n', u'\n' }, { u'r', u'\r' }, { u't', u'\t' },
              { u'v', u'\v' }, { u'"', u'"' }, { u'?', u'?' }, { u'\'', u'\'' }, { u'\\', u'\\' } };
    QString value;
    bool inQuotes = false;
    bool quoted = false;
    // Unquoted trailing blanks are dropped, but not those an escape or a closing quote came after.
    qsizetype kept = 0;
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && isBlank(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        const QChar c = text[i++];
        if (c == u'\\') {
            if (i >= text.size())
                break;
            const char16_t escape = text[i++].unicode();
            bool simple = false;
            for (const auto &[letter, meaning] : simpleEscapes) {
                if (escape == letter) {
                    value += QChar(meaning);
                    simple = true;
                    break;
                }
            }
            const bool hex = !simple && escape == u'x' && i < text.size() && isHexDigit(text[i].unicode());
            const bool octal = !simple && escape >= u'0' && escape <= u'7';
            if (hex || octal) {
                char16_t code = octal ? escape - u'0' : 0;
                const int base = hex ? 16 : 8;
                while (i < text.size()) {
                    const std::optional<int> digit = digitValue(text[i].unicode(), base);
                    if (!digit)
                        break;
                    code = char16_t(code * base + *digit);
                    ++i;
                }
                value += QChar(code);
            }
            kept = value.size();
        } else if (c == u'"') {
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                kept = value.size();
            }
        } else if (c == u',' && !inQuotes) {
            return std::nullopt;
        } else {
            value += c;
        }
    }
    if (!quoted) {
        while (value.size() > kept && isBlank(value.back()))
            value.chop(1);
    }
    if (value.startsWith(QStringLiteral("@@")))
        return value.mid(1);
    static const QString typed[] = { QStringLiteral("@ByteArray("), QStringLiteral("@String("),
        QStringLiteral("@Variant("), QStringLiteral("@DateTime("), QStringLiteral("@Rect("), QStringLiteral("@Size("),
        QStringLiteral("@Point("), QStringLiteral("@Invalid(") };
    if (value.endsWith(u')')) {
        for (const QString &prefix : typed) {
            if (value.startsWith(prefix))
                return std::nullopt;
        }
    }
    return value;
}

/// The lines of an INI file, which a change leaves as they stand but for those of the keys it sets.
class IniLines
{
public:
    explicit IniLines(const QByteArray &text)
        : m_lines(text.split('\n'))
    {
        // The text's last newline ends the last line rather than starting another.
        if (!m_lines.isEmpty() && m_lines.constLast().isEmpty())
            m_lines.removeLast();
    }

    std::optional<QString> valueOf(const QString &key) const
    {
        std::optional<QString> value;
        for (const Line &line : parsed()) {
            if (line.key == key)
                value = unescapedText(line.value);
        }
        return value;
    }

    void set(const QString &key, const std::optional<QString> &text)
    {
        const std::vector<Line> lines = parsed();
        for (qsizetype index = qsizetype(lines.size()) - 1; index >= 0; --index) {
            if (lines[index].key == key)
                m_lines.removeAt(index);
        }
        if (!text)
            return;
        const qsizetype slash = key.indexOf(u'/');
        const QString group = slash < 0 ? QString() : key.left(slash);
        const QByteArray line = escapedKey(slash < 0 ? key : key.mid(slash + 1)).toUtf8() + '=' + escapedText(*text);

        std::optional<qsizetype> last;
        const std::vector<Line> kept = parsed();
        for (qsizetype index = 0; index < qsizetype(kept.size()); ++index) {
            if (kept[index].group == group && (kept[index].isHeader || kept[index].key))
                last = index;
        }
        if (last) {
            m_lines.insert(*last + 1, line);
        } else if (group.isEmpty()) {
            // Where QSettings puts it: first.
            m_lines.prepend("");
            m_lines.prepend(line);
            m_lines.prepend("[General]");
            if (m_lines.constLast().isEmpty())
                m_lines.removeLast();
        } else {
            if (!m_lines.isEmpty() && !m_lines.constLast().trimmed().isEmpty())
                m_lines.append("");
            const QString header = escapedKey(group);
            m_lines.append('['
                + (header.compare(QStringLiteral("general"), Qt::CaseInsensitive) == 0 ? u'%' + header : header)
                      .toUtf8()
                + ']');
            m_lines.append(line);
        }
    }

    QByteArray text() const { return m_lines.join('\n') + '\n'; }

private:
    struct Line
    {
        /// The group the line is in: empty for [General] and what comes before the first group.
        QString group;
        bool isHeader = false;
        /// The whole key a line sets, its group before a slash.
        std::optional<QString> key;
        QString value;
    };

    std::vector<Line> parsed() const
    {
        std::vector<Line> lines;
        QString group;
        for (const QByteArray &bytes : m_lines) {
            QString text = QString::fromUtf8(bytes);
            if (text.endsWith(u'\r'))
                text.chop(1);
            text = text.trimmed();
            Line line;
            if (text.startsWith(u'[')) {
                const qsizetype close = text.indexOf(u']');
                const QString name = text.mid(1, close < 0 ? -1 : close - 1).trimmed();
                if (name.compare(QStringLiteral("general"), Qt::CaseInsensitive) == 0)
                    group.clear();
                else if (name.compare(QStringLiteral("%general"), Qt::CaseInsensitive) == 0)
                    group = name.mid(1);
                else
                    group = unescapedKey(name);
                line.isHeader = true;
            } else if (!text.startsWith(u';') && !text.startsWith(u'#')) {
                const std::optional<std::pair<QString, QString>> setting = keyAndValue(text);
                if (setting) {
                    const QString name = unescapedKey(setting->first);
                    line.key = group.isEmpty() ? name : group + u'/' + name;
                    line.value = setting->second;
                }
            }
            line.group = group;
            lines.push_back(std::move(line));
        }
        return lines;
    }

    /// The key's text and the value's of a line that sets one: the first '=' outside quotes divides them,
    /// and a ';' outside quotes ends the line.
    static std::optional<std::pair<QString, QString>> keyAndValue(const QString &text)
    {
        std::optional<qsizetype> equals;
        bool inQuotes = false;
        qsizetype end = text.size();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\\') {
                ++i;
            } else if (c == u'"') {
                inQuotes = !inQuotes;
            } else if (c == u'=' && !inQuotes && !equals) {
                equals = i;
            } else if (c == u';' && !inQuotes) {
                end = i;
                break;
            }
        }
        if (!equals || *equals >= end)
            return std::nullopt;
        return std::pair(text.left(*equals).trimmed(), text.mid(*equals + 1, end - *equals - 1));
    }

    QList<QByteArray> m_lines;
};

/// The file's text; none when it cannot be read whole. Nothing there reads as empty.
std::optional<QByteArray> readText(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QByteArray();
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return text;
}

} // namespace

std::unique_ptr<const QSettings> SettingsFile::open(const QString &path)
{
    if (path.isEmpty())
        return std::make_unique<const QSettings>();
    return std::make_unique<const QSettings>(path, QSettings::IniFormat);
}

QString SettingsFile::fileName(const QString &path)
{
    return path.isEmpty() ? open(path)->fileName() : path;
}

std::optional<QString> SettingsFile::storedValue(const QString &path, const QString &key)
{
    // QSettings keeps what it could not write in a cache that every QSettings of the same file in this
    // process shares, and reads it back as if it were stored: only the file itself tells what a restart
    // will find.
    const std::optional<QByteArray> text = readText(fileName(path));
    if (!text)
        return std::nullopt;
    return IniLines(*text).valueOf(key);
}

bool SettingsFile::isReadable(const QString &path)
{
    return readText(fileName(path)).has_value();
}

bool SettingsFile::storeValues(const QString &path, const Values &values)
{
    // Not through QSettings: besides its flawed replacement of the file, its shared cache keeps what it
    // read last, and a file that was briefly not there, or not a file, is read as empty and then written
    // back holding nothing but these keys.
    const QString file = fileName(path);
    const std::optional<QByteArray> before = readText(file);
    if (!before)
        return false;
    IniLines lines(*before);
    bool unchanged = true;
    for (const auto &[key, text] : values) {
        if (key.isEmpty() || (text && text->contains(QChar::Null)))
            return false;
        unchanged = unchanged && lines.valueOf(key) == text;
    }
    if (unchanged)
        return true;
    for (const auto &[key, text] : values)
        lines.set(key, text);
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (const std::optional<QString> error = FileReplacement::write(file, lines.text())) {
        qCWarning(lcSettings, "Could not write %s: %s", qUtf8Printable(file), qUtf8Printable(*error));
        return false;
    }
    for (const auto &[key, text] : values) {
        if (storedValue(file, key) != text)
            return false;
    }
    return true;
}

} // namespace velmora
