#include "VelmoraCaptureCore/service/SignOutKeeper.h"

#include "Platform/Log.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velmora {

namespace {

// A keychain that refuses, or does not answer, and a disk that is full or read-only, may stay so for a
// long while (a stopped daemon, a keyring locked until login, a user away from the desk): the waits grow so
// that one sign-out does not keep them busy.
constexpr std::chrono::milliseconds longestRetry { 60000 };

} // namespace

SignOutKeeper::SignOutKeeper(QString file, IssueReporter *issues, std::chrono::milliseconds firstRetry, QObject *parent)
    : QObject(parent)
    , m_record(std::move(file))
    , m_issues(issues)
    , m_firstRetry(firstRetry)
{
}

SignOutKeeper::~SignOutKeeper()
{
    stopWriting();
}

std::chrono::milliseconds SignOutKeeper::nextRetry(std::chrono::milliseconds wait)
{
    return std::max(wait, std::min(wait * 2, longestRetry));
}

QString SignOutKeeper::atRiskMessage(const QString &folder)
{
    return QStringLiteral("Your sign-out could not be saved: the keychain has not removed the sign-in, and the "
                          "settings folder (%1) cannot be written. If Velmora Capture restarts before either works, "
                          "the account that signed out may be signed in again. Free up disk space, or make that "
                          "folder writable.")
        .arg(folder);
}

void SignOutKeeper::owe(TokenStoring::StillWanted stillWanted)
{
    stopWriting();
    if (m_record.setOwed(true)) {
        setAtRisk(false);
        return;
    }
    setAtRisk(true);
    m_writing.emplace();
    // Not awaited: it ends by itself once the record is written, nothing is owed, or a later sign-in or
    // sign-out takes over.
    QCoro::Task<> writing = keepWriting(this, std::move(stillWanted), *m_writing, m_firstRetry);
}

QCoro::Task<> SignOutKeeper::keepWriting(QPointer<SignOutKeeper> self, TokenStoring::StillWanted stillWanted,
    CancellationToken token, std::chrono::milliseconds wait)
{
    for (;;) {
        qCWarning(lcVelmoraAPI, "The sign-out is not saved yet; writing it down again in %lld s",
            qlonglong(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        if (!co_await sleepFor(wait, token) || !self || !stillWanted())
            co_return;
        if (self->m_record.setOwed(true)) {
            self->m_writing.reset();
            self->setAtRisk(false);
            co_return;
        }
        wait = nextRetry(wait);
    }
}

void SignOutKeeper::removalFailed(KeychainStatus status)
{
    // Told once the keychain has failed too, not while its first answer is still awaited: a keychain that
    // removes the sign-in at once leaves nothing at risk, and nothing to keep in the issue log.
    if (!m_atRisk || m_told)
        return;
    m_told = true;
    if (m_issues) {
        m_issues->report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::keychainWriteFailed,
            atRiskMessage(settingsFolder()), { { QStringLiteral("status"), QString::number(status) } }));
    }
}

void SignOutKeeper::settle()
{
    stopWriting();
    m_record.setOwed(false);
    setAtRisk(false);
}

void SignOutKeeper::stopWriting()
{
    if (m_writing)
        m_writing->cancel();
    m_writing.reset();
}

void SignOutKeeper::setAtRisk(bool atRisk)
{
    if (!atRisk)
        m_told = false;
    if (m_atRisk == atRisk)
        return;
    m_atRisk = atRisk;
    emit isAtRiskChanged();
}

QString SignOutKeeper::settingsFolder() const
{
    const QString folder = QFileInfo(m_record.fileName()).absolutePath();
    const QString home = QDir::homePath();
    if (folder.startsWith(home + u'/'))
        return u'~' + folder.mid(home.size());
    return folder;
}

} // namespace velmora
