#pragma once

#include <QString>

namespace velmora {

/// Whether a sign-out still owes the keychain the removal of the stored sign-in. It lives in the
/// application's settings, beside the keychain rather than in it, so that a sign-out outlives a quit, a
/// crash or a logout that comes before the keychain has answered. It holds no secret: only that a removal
/// is owed. GUI thread only.
class SignOutRecord
{
public:
    /// file empty: the application's own settings.
    explicit SignOutRecord(QString file = {});

    /// Whether the settings file says so, as the next launch will read it.
    bool isOwed() const;
    /// On disk before it returns. Answers whether the settings file holds owed now: false when it could not
    /// be written (a read-only folder, a full disk).
    bool setOwed(bool owed);
    /// The file the record lives in.
    QString fileName() const;

    static inline const QString key = QStringLiteral("signInRemovalOwed");

private:
    static bool isOwedOnDisk(const QString &file);

    QString m_file;
};

} // namespace velmora
