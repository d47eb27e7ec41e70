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

const QString atRiskLead = QStringLiteral("Your sign-out could not be saved:");

} // namespace

SignOutKeeper::SignOutKeeper(
    QString file, QString secondFile, IssueReporter *issues, std::chrono::milliseconds firstRetry, QObject *parent)
    : QObject(parent)
    , m_record(std::move(file), std::move(secondFile))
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

QString SignOutKeeper::atRiskMessage(const QString &settingsFile, const QString &secondFolder)
{
    if (secondFolder.isEmpty()) {
        return atRiskLead
            + QStringLiteral(" the keychain has not removed the sign-in, and the settings file (%1) cannot be written. "
                             "If Velmora Capture restarts before either works, the account that signed out may be "
                             "signed in again. Free up disk space, or check that Velmora Capture can write it.")
                  .arg(settingsFile);
    }
    return atRiskLead
        + QStringLiteral(" the keychain has not removed the sign-in, and neither the settings file (%1) nor the "
                         "recordings folder (%2) can be written. If Velmora Capture restarts before one of them "
                         "works, the account that signed out may be signed in again. Free up disk space, or check "
                         "that Velmora Capture can write one of them.")
              .arg(settingsFile, secondFolder);
}

bool SignOutKeeper::isAtRiskIssue(const CaptureIssue &issue)
{
    return issue.code == CaptureIssue::Code::keychainWriteFailed && issue.message.startsWith(atRiskLead);
}

void SignOutKeeper::owe(const std::optional<QString> &accountName)
{
    stopWriting();
    m_owed = true;
    m_account = accountName;
    if (write()) {
        setAtRisk(false);
        return;
    }
    setAtRisk(true);
    startWriting();
}

void SignOutKeeper::settle()
{
    stopWriting();
    m_owed = false;
    setAtRisk(false);
    if (!write())
        startWriting();
}

bool SignOutKeeper::write()
{
    return m_owed ? m_record.owe(m_account) : m_record.clear();
}

void SignOutKeeper::startWriting()
{
    m_writing.emplace();
    // Not awaited: it ends by itself once the record holds what it must, or a later sign-out or settle()
    // takes over.
    QCoro::Task<> writing = keepWriting(this, *m_writing, m_firstRetry);
}

QCoro::Task<> SignOutKeeper::keepWriting(
    QPointer<SignOutKeeper> self, CancellationToken token, std::chrono::milliseconds wait)
{
    for (;;) {
        if (self->m_owed)
            qCWarning(lcVelmoraAPI, "The sign-out is not saved yet; writing it down again in %lld s",
                qlonglong(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        else
            qCWarning(lcVelmoraAPI, "A carried-out sign-out is still recorded as owed; clearing it again in %lld s",
                qlonglong(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        if (!co_await sleepFor(wait, token) || !self)
            co_return;
        if (self->write()) {
            self->m_writing.reset();
            if (self->m_owed)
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
            atRiskMessage(shown(m_record.fileName()),
                m_record.secondFile().isEmpty() ? QString() : shown(QFileInfo(m_record.secondFile()).absolutePath())),
            { { QStringLiteral("status"), QString::number(status) } }));
    }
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

QString SignOutKeeper::shown(const QString &path)
{
    const QString home = QDir::homePath();
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace velmora
