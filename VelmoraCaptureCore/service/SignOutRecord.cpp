#include "VelmoraCaptureCore/service/SignOutRecord.h"

#include "Platform/Log.h"
#include "Platform/SettingsFile.h"
#include "Platform/StorageLocations.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <memory>

namespace velmora {

SignOutRecord::SignOutRecord(QString file, QString secondFile)
    : m_file(std::move(file))
    , m_secondFile(std::move(secondFile))
{
}

bool SignOutRecord::isOwed() const
{
    return isOwedIn(fileName()) || (!m_secondFile.isEmpty() && isOwedIn(m_secondFile));
}

bool SignOutRecord::setOwed(bool owed)
{
    const QString settings = fileName();
    if (owed) {
        if (write(settings, true))
            return true;
        if (!m_secondFile.isEmpty()) {
            try {
                StorageLocations::createPrivateFolder(QFileInfo(m_secondFile).absolutePath());
            } catch (const StorageLocations::FolderError &) {
                // The write below fails and says so.
            }
            if (write(m_secondFile, true)) {
                qCInfo(lcVelmoraAPI, "The settings could not take the sign-out; it is kept in %s instead",
                    qUtf8Printable(m_secondFile));
                return true;
            }
        }
        qCWarning(lcVelmoraAPI, "Could not save that a sign-out is still owed to the keychain");
        return false;
    }
    // Both, whichever holds it: a launch honours either. The second file holds nothing else.
    bool cleared = write(settings, false);
    if (!m_secondFile.isEmpty()) {
        if (isOwedIn(m_secondFile))
            QFile::remove(m_secondFile);
        cleared = cleared && SettingsFile::isReadable(m_secondFile) && !isOwedIn(m_secondFile);
    }
    if (!cleared)
        qCWarning(lcVelmoraAPI, "Could not clear the record of a sign-out the keychain has carried out");
    return cleared;
}

bool SignOutRecord::write(const QString &file, bool owed)
{
    // Judged by the file itself, a clear too: a settings file that cannot be read now (moved aside, another
    // thing in its place) may say owed again once it is back.
    return SettingsFile::storeValue(file, key, owed ? std::optional(QStringLiteral("true")) : std::nullopt);
}

bool SignOutRecord::isOwedIn(const QString &file)
{
    const std::optional<QString> stored = SettingsFile::storedValue(file, key);
    return stored && QVariant(*stored).toBool();
}

QString SignOutRecord::fileName() const
{
    return SettingsFile::open(m_file)->fileName();
}

} // namespace velmora
