#pragma once

#include "Platform/Async.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/service/SignOutRecord.h"
#include "VelmoraCaptureCore/service/TokenStoring.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

namespace velmora {

class IssueReporter;

/// Keeps a sign-out across a restart: writes down that the keychain still owes the removal of the stored
/// sign-in of the account signed out, and clears the record once nothing is owed. A sign-out is at risk
/// while it is neither written down nor carried out by the keychain: a restart then would find the old
/// sign-in in the keychain and nothing saying it was signed out. Meanwhile the record is written again on
/// growing waits, the user is told, and once the keychain has failed to remove the sign-in too, an issue is
/// raised. A clear that does not reach the disk is written again the same way: a record left behind would
/// remove a later sign-in of the same account at the next launch. GUI thread only.
class SignOutKeeper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAtRisk READ isAtRisk NOTIFY isAtRiskChanged)

public:
    /// file empty: the application's own settings; secondFile: where the record goes when they cannot take
    /// it, empty: nowhere else (SignOutRecord). firstRetry: the wait before the record is written again, as
    /// for the keychain's removal.
    SignOutKeeper(QString file, QString secondFile, IssueReporter *issues, std::chrono::milliseconds firstRetry,
        QObject *parent = nullptr);
    ~SignOutKeeper() override;

    /// The wait that follows wait before a sign-out's removal or record is tried again.
    static std::chrono::milliseconds nextRetry(std::chrono::milliseconds wait);

    /// What the record on disk asks a launch to remove; none when nothing is owed.
    std::optional<SignOutRecord::Owed> owed() const { return m_record.owed(); }
    bool isOwed() const { return m_record.isOwed(); }
    bool isAtRisk() const { return m_atRisk; }

    /// A sign-out of accountName (none: a sign-in without its account): writes the record now, and while it
    /// cannot, again and again until it can or a later sign-out or settle() takes over.
    void owe(const std::optional<QString> &accountName);
    /// The keychain did not remove the sign-in of the sign-out still wanted.
    void removalFailed(KeychainStatus status);
    /// Nothing is owed: the keychain removed the sign-in, a sign-in replaced every item of it, or a launch
    /// found another account's sign-in stored. Clears the record now, and while it cannot, again and again
    /// until it can or a later sign-out takes over.
    void settle();

    /// What the issue says; settingsFile and secondFolder: where the record could not be written, as the
    /// user finds them (secondFolder empty: nowhere else was tried).
    static QString atRiskMessage(const QString &settingsFile, const QString &secondFolder);
    /// Whether issue is the one that says a sign-out is at risk.
    static bool isAtRiskIssue(const CaptureIssue &issue);

signals:
    void isAtRiskChanged();

private:
    static QCoro::Task<> keepWriting(
        QPointer<SignOutKeeper> self, CancellationToken token, std::chrono::milliseconds wait);
    /// Writes what the record must hold; answers whether it is on disk.
    bool write();
    void startWriting();
    void stopWriting();
    void setAtRisk(bool atRisk);
    /// A path as the user finds it, with the home folder as "~".
    static QString shown(const QString &path);

    SignOutRecord m_record;
    /// What the record must hold: owed from a sign-out until settled, for the account signed out.
    bool m_owed = false;
    std::optional<QString> m_account;
    IssueReporter *m_issues;
    std::chrono::milliseconds m_firstRetry;
    bool m_atRisk = false;
    /// The issue has been raised for the sign-out at risk now.
    bool m_told = false;
    std::optional<CancellationToken> m_writing;
};

} // namespace velmora
