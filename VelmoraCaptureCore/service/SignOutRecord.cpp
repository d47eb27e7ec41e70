#include "VelmoraCaptureCore/service/SignOutRecord.h"

#include "Platform/Log.h"
#include "Platform/SettingsFile.h"

#include <QSettings>
#include <QVariant>

#include <memory>

namespace velmora {

SignOutRecord::SignOutRecord(QString file)
    : m_file(std::move(file))
{
}

bool SignOutRecord::isOwed() const
{
    return isOwedOnDisk(fileName());
}

bool SignOutRecord::setOwed(bool owed)
{
    // Always written, never skipped for a value the settings already show: after a failed write they
    // show the value that was not saved.
    const std::unique_ptr<QSettings> settings = SettingsFile::open(m_file);
    if (owed)
        settings->setValue(key, true);
    else
        settings->remove(key);
    // Written through now: the process may end at any moment after a sign-out, and a kill flushes nothing.
    settings->sync();
    if (isOwedOnDisk(settings->fileName()) == owed)
        return true;
    qCWarning(lcVelmoraAPI, "Could not save whether a sign-out is still owed to the keychain (settings status %d)",
        int(settings->status()));
    return false;
}

bool SignOutRecord::isOwedOnDisk(const QString &file)
{
    const std::optional<QString> stored = SettingsFile::storedValue(file, key);
    return stored && QVariant(*stored).toBool();
}

QString SignOutRecord::fileName() const
{
    return SettingsFile::open(m_file)->fileName();
}

} // namespace velmora
