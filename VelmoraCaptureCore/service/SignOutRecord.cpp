#include "VelmoraCaptureCore/service/SignOutRecord.h"

#include "VelmoraCaptureCore/model/Recording.h"

#include "Platform/Log.h"
#include "Platform/SettingsFile.h"
#include "Platform/StorageLocations.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>

namespace velmora {

bool SignOutRecord::Owed::covers(const std::optional<QString> &accountName) const
{
    if (!accountName || anyAccount)
        return true;
    return accounts.contains(Recording::accountHash(*accountName));
}

SignOutRecord::SignOutRecord(QString file, QString secondFile)
    : m_file(std::move(file))
    , m_secondFile(std::move(secondFile))
{
}

std::optional<SignOutRecord::Owed> SignOutRecord::owed() const
{
    std::optional<Owed> first = owedIn(fileName());
    const std::optional<Owed> second = m_secondFile.isEmpty() ? std::nullopt : owedIn(m_secondFile);
    if (!first || !second)
        return first ? first : second;
    first->anyAccount = first->anyAccount || second->anyAccount;
    for (const QString &account : second->accounts) {
        if (!first->accounts.contains(account))
            first->accounts.append(account);
    }
    return first;
}

bool SignOutRecord::owe(const std::optional<QString> &accountName)
{
    const QString settings = fileName();
    const QString account = accountName ? Recording::accountHash(*accountName) : QString();
    if (write(settings, account))
        return true;
    if (!m_secondFile.isEmpty()) {
        try {
            StorageLocations::createPrivateFolder(QFileInfo(m_secondFile).absolutePath());
        } catch (const StorageLocations::FolderError &) {
            // The write below fails and says so.
        }
        if (write(m_secondFile, account)) {
            qCInfo(lcVelmoraAPI, "The settings could not take the sign-out; it is kept in %s instead",
                qUtf8Printable(m_secondFile));
            return true;
        }
    }
    qCWarning(lcVelmoraAPI, "Could not save that a sign-out is still owed to the keychain");
    return false;
}

bool SignOutRecord::clear()
{
    // Both, whichever holds it: a launch honours either. The second file holds nothing else.
    bool cleared = write(fileName(), std::nullopt);
    if (!m_secondFile.isEmpty()) {
        if (owedIn(m_secondFile))
            QFile::remove(m_secondFile);
        cleared = cleared && SettingsFile::isReadable(m_secondFile) && !owedIn(m_secondFile);
    }
    if (!cleared)
        qCWarning(lcVelmoraAPI, "Could not clear the record of a sign-out the keychain has carried out");
    return cleared;
}

bool SignOutRecord::write(const QString &file, const std::optional<QString> &accountHash)
{
    // Judged by the file itself, a clear too: a settings file that cannot be read now (moved aside, another
    // thing in its place) may ask for the removal again once it is back. The flag and the account go in one
    // write, so that no launch finds the one without the other.
    if (!accountHash)
        return SettingsFile::storeValues(file, { { key, std::nullopt }, { accountKey, std::nullopt } });
    return SettingsFile::storeValues(file, { { key, QStringLiteral("true") }, { accountKey, *accountHash } });
}

std::optional<SignOutRecord::Owed> SignOutRecord::owedIn(const QString &file)
{
    const std::optional<QString> flag = SettingsFile::storedValue(file, key);
    if (!flag || !QVariant(*flag).toBool())
        return std::nullopt;
    Owed owed;
    const std::optional<QString> account = SettingsFile::storedValue(file, accountKey);
    if (!account)
        owed.anyAccount = true;
    else if (!account->isEmpty())
        owed.accounts.append(*account);
    return owed;
}

QString SignOutRecord::fileName() const
{
    return SettingsFile::fileName(m_file);
}

} // namespace velmora
