#include "Platform/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velmora {

namespace {

/// A line of an INI file as QSettings reads it, for the keys of the [General] group.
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

    /// The indices of the lines that set key in [General]; keys outside any group are written under
    /// [General], and so are those read before the first group.
    QList<qsizetype> linesOf(const QString &key) const
    {
        QList<qsizetype> found;
        bool inGeneral = true;
        for (qsizetype index = 0; index < m_lines.size(); ++index) {
            const QString line = QString::fromUtf8(m_lines[index]).trimmed();
            if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
                continue;
            if (line.startsWith(u'[')) {
                inGeneral = line.compare(QStringLiteral("[General]"), Qt::CaseInsensitive) == 0;
                continue;
            }
            const qsizetype equals = line.indexOf(u'=');
            if (inGeneral && equals >= 0 && line.left(equals).trimmed() == key)
                found.append(index);
        }
        return found;
    }

    std::optional<QString> valueOf(const QString &key) const
    {
        const QList<qsizetype> found = linesOf(key);
        if (found.isEmpty())
            return std::nullopt;
        const QString line = QString::fromUtf8(m_lines[found.constLast()]).trimmed();
        QString value = line.mid(line.indexOf(u'=') + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }

    void set(const QString &key, const std::optional<QString> &text)
    {
        const QList<qsizetype> found = linesOf(key);
        for (auto index = found.crbegin(); index != found.crend(); ++index)
            m_lines.removeAt(*index);
        if (!text)
            return;
        const QByteArray line = key.toUtf8() + '=' + text->toUtf8();
        for (qsizetype index = 0; index < m_lines.size(); ++index) {
            if (m_lines[index].trimmed().compare("[General]", Qt::CaseInsensitive) == 0) {
                m_lines.insert(index + 1, line);
                return;
            }
        }
        m_lines.prepend("");
        m_lines.prepend(line);
        m_lines.prepend("[General]");
        if (m_lines.constLast().isEmpty())
            m_lines.removeLast();
    }

    QByteArray text() const { return m_lines.join('\n') + '\n'; }

private:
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

std::unique_ptr<QSettings> SettingsFile::open(const QString &path)
{
    if (path.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

std::optional<QString> SettingsFile::storedValue(const QString &path, const QString &key)
{
    // QSettings keeps what it could not write in a cache that every QSettings of the same file in this
    // process shares, and reads it back as if it were stored: only the file itself tells what a restart
    // will find.
    const std::optional<QByteArray> text = readText(path);
    if (!text)
        return std::nullopt;
    return IniLines(*text).valueOf(key);
}

bool SettingsFile::isReadable(const QString &path)
{
    return readText(path).has_value();
}

bool SettingsFile::storeValue(const QString &path, const QString &key, const std::optional<QString> &text)
{
    // Not through QSettings: its shared cache keeps what it read last, and a file that was briefly not
    // there, or not a file, is read as empty and then written back holding nothing but this key.
    const std::optional<QByteArray> before = readText(path);
    if (!before)
        return false;
    IniLines lines(*before);
    if (lines.valueOf(key) == text)
        return true;
    lines.set(key, text);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines.text()) < 0 || !file.commit())
        return false;
    return storedValue(path, key) == text;
}

} // namespace velmora
