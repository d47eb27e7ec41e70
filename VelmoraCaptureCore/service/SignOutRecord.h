#pragma once

#include <QString>

namespace velmora {

/// Whether a sign-out still owes the keychain the removal of the stored sign-in. It lives in the
/// application's settings, beside the keychain rather than in it, so that a sign-out outlives a quit, a
/// crash or a logout that comes before the keychain has answered; where the settings cannot take it, in a
/// second file of its own. It holds no secret: only that a removal is owed. GUI thread only.
class SignOutRecord
{
public:
    /// file empty: the application's own settings. secondFile: where it goes when the settings cannot take
    /// it; empty: nowhere else.
    explicit SignOutRecord(QString file = {}, QString secondFile = {});

    /// Whether either file says so, as the next launch will read them.
    bool isOwed() const;
    /// On disk before it returns. Owed: written into the settings, or where they cannot take it (a read-only
    /// folder, a full disk, something other than a file in their place) into the second file; answers
    /// whether one of them holds it now. Not owed: taken out of both; answers whether neither can say so
    /// now, nor later once the settings file is a file again.
    bool setOwed(bool owed);
    /// The file the record lives in.
    QString fileName() const;
    const QString &secondFile() const { return m_secondFile; }

    static inline const QString key = QStringLiteral("signInRemovalOwed");
    /// The second file's name where the application keeps it: in the recordings folder, beside the index.
    static inline const QString secondFileName = QStringLiteral("sign-out-owed.conf");

private:
    static bool isOwedIn(const QString &file);
    static bool write(const QString &file, bool owed);

    QString m_file;
    QString m_secondFile;
};

} // namespace velmora
