#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

/// That a sign-out still owes the keychain the removal of the stored sign-in, and of which account. It lives
/// in the application's settings, beside the keychain rather than in it, so that a sign-out outlives a quit,
/// a crash or a logout that comes before the keychain has answered; where the settings cannot take it, in a
/// second file of its own. It holds no secret: only that a removal is owed, and the account's hash
/// (Recording::accountHash). GUI thread only.
class SignOutRecord
{
public:
    /// The removals that what is on disk asks a launch for.
    struct Owed
    {
        /// The hashes of the accounts whose stored sign-in is to be removed.
        QStringList accounts;
        /// A record that names no account, as records were written before they named one: whatever sign-in
        /// is stored is removed, as it was then.
        bool anyAccount = false;

        /// Whether the sign-in stored under accountName is one of them. A stored sign-in without its account
        /// always is: it is what a removal cut short leaves, and nobody can be signed in with it.
        bool covers(const std::optional<QString> &accountName) const;
    };

    /// file empty: the application's own settings. secondFile: where it goes when the settings cannot take
    /// it; empty: nowhere else.
    explicit SignOutRecord(QString file = {}, QString secondFile = {});

    /// What either file asks, as the next launch will read them; none when neither asks anything.
    std::optional<Owed> owed() const;
    bool isOwed() const { return owed().has_value(); }
    /// On disk before it returns: that the sign-in of accountName (none: a sign-in without its account) is
    /// to be removed, written into the settings, or where they cannot take it (a read-only folder, a full
    /// disk, something other than a file in their place) into the second file; answers whether one of them
    /// holds it now.
    bool owe(const std::optional<QString> &accountName);
    /// On disk before it returns: taken out of both files; answers whether neither can ask anything now,
    /// nor later once the settings file is a file again.
    bool clear();
    /// The file the record lives in.
    QString fileName() const;
    const QString &secondFile() const { return m_secondFile; }

    static inline const QString key = QStringLiteral("signInRemovalOwed");
    /// Beside key: the hash of the account whose sign-in is to be removed; empty for a sign-in without its
    /// account.
    static inline const QString accountKey = QStringLiteral("signInRemovalAccount");
    /// The second file's name where the application keeps it: in the recordings folder, beside the index.
    static inline const QString secondFileName = QStringLiteral("sign-out-owed.conf");

private:
    static std::optional<Owed> owedIn(const QString &file);
    static bool write(const QString &file, const std::optional<QString> &accountHash);

    QString m_file;
    QString m_secondFile;
};

} // namespace velmora
