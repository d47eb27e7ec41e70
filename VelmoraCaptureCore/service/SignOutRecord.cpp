#include "VelmoraCaptureCore/service/SignOutRecord.h"

#include "Platform/Log.h"
#include "Platform/SettingsFile.h"

#include <QSettings>

#include <memory>

namespace velmora {

SignOutRecord::SignOutRecord(QString file)
    : m_file(std::move(file))
{
}

bool SignOutRecord::isOwed() const
{
    return SettingsFile::open(m_file)->value(key, false).toBool();
}

bool SignOutRecord::setOwed(bool owed)
{
    const std::unique_ptr<QSettings> settings = SettingsFile::open(m_file);
    if (settings->value(key, false).toBool() == owed)
        return true;
    if (owed)
        settings->setValue(key, true);
    else
        settings->remove(key);
    // Written through now: the process may end at any moment after a sign-out, and a kill flushes nothing.
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    qCWarning(lcVelmoraAPI, "Could not save whether a sign-out is still owed to the keychain");
    return false;
}

QString SignOutRecord::fileName() const
{
    return SettingsFile::open(m_file)->fileName();
}

} // namespace velmora
