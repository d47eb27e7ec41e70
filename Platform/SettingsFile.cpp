#include "Platform/SettingsFile.h"

#include <QFile>

namespace velmora {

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Keys outside any group are written under [General], and so are those read before the first group.
    bool inGeneral = true;
    std::optional<QString> found;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inGeneral = line.compare(QStringLiteral("[General]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inGeneral || equals < 0 || line.left(equals).trimmed() != key)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        found = value;
    }
    return found;
}

} // namespace velmora
