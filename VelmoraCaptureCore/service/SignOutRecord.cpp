#include "VelmoraCaptureCore/service/SignOutRecord.h"

#include "Platform/Log.h"

#include <QSettings>

#include <memory>

namespace velmora {

namespace {

std::unique_ptr<QSettings> settingsAt(const QString &file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

SignOutRecord::SignOutRecord(QString file)
    : m_file(std::move(file))
{
}

bool SignOutRecord::isOwed() const
{
    return settingsAt(m_file)->value(key, false).toBool();
}

void SignOutRecord::setOwed(bool owed)
{
    const std::unique_ptr<QSettings> settings = settingsAt(m_file);
    if (settings->value(key, false).toBool() == owed)
        return;
    if (owed)
        settings->setValue(key, true);
    else
        settings->remove(key);
    // Written through now: the process may end at any moment after a sign-out, and a kill flushes nothing.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qCWarning(lcVelmoraAPI, "Could not save whether a sign-out is still owed to the keychain");
}

} // namespace velmora
