/*
 * Runs upload passes over the spool, one at a time. sendPending takes a snapshot of the envelope
 * names, and sendNext posts them one by one; each reply either removes its envelope and continues,
 * or stops the pass. m_sending, m_again and m_blockedUntil keep passes from overlapping and hold
 * them off after a failed delivery.
 */
#include "Platform/CrashReportSender.h"

#include "Platform/CrashEnvelope.h"
#include "Platform/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace velmora {

CrashReportSender::CrashReportSender(CrashSpool spool, CrashDSN dsn, QObject *parent)
    : QObject(parent)
    , m_spool(std::move(spool))
    , m_dsn(std::move(dsn))
    , m_network(new QNetworkAccessManager(this))
{
}

void CrashReportSender::sendPending()
{
    // A call during a running pass does not start a parallel one; the pass rereads the spool when
    // it ends.
    if (m_sending) {
        m_again = true;
        return;
    }
    if (m_blockedUntil.isValid() && QDateTime::currentDateTimeUtc() < m_blockedUntil)
        return;
    m_waiting = m_spool.envelopes();
    if (m_waiting.isEmpty())
        return;
    m_sending = true;
    m_again = false;
    sendNext();
}

void CrashReportSender::sendNext()
{
    if (m_waiting.isEmpty()) {
        m_sending = false;
        if (m_again)
            sendPending();
        return;
    }
    const QString name = m_waiting.takeFirst();
    const std::optional<QByteArray> envelope = m_spool.read(name);
    if (!envelope) {
        sendNext();
        return;
    }

    QNetworkRequest request(m_dsn.envelopeURL());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader(CrashDSN::authHeaderName(), m_dsn.authHeaderValue(CrashEnvelope::clientName()));
    request.setHeader(QNetworkRequest::UserAgentHeader, CrashEnvelope::clientName());
    request.setTransferTimeout(30000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    // sent_at is stamped when the envelope is posted, so an envelope that waited in the spool
    // carries the time it was actually sent.
    QNetworkReply *reply = m_network->post(request, CrashEnvelope::stamped(*envelope, QDateTime::currentDateTimeUtc()));
    connect(reply, &QNetworkReply::finished, this, [this, reply, name] {
        reply->deleteLater();
        // A reply with no HTTP status, such as a network failure, reads as 0 and so falls through
        // to the retry branch.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300) {
            m_spool.remove(name);
            sendNext();
            return;
        }
        // A refused envelope would be refused again: drop it. Time-outs, rate limits and server errors
        // are worth another try later.
        if (status >= 400 && status < 500 && status != 408 && status != 429) {
            qCWarning(lcCrashReporting) << "The report service refused a report with status" << status;
            m_spool.remove(name);
            sendNext();
            return;
        }
        // Retry-After is honoured only as a whole number of seconds, so "120" waits two minutes; a
        // date or a missing header keeps the 60-second default.
        int wait = retryWaitSeconds;
        if (status == 429) {
            bool ok = false;
            const int asked = reply->rawHeader(QByteArrayLiteral("Retry-After")).trimmed().toInt(&ok);
            if (ok && asked > 0)
                wait = asked;
        }
        qCInfo(lcCrashReporting).nospace()
            << "Reports wait for a later try (status " << status << ", " << reply->error() << ")";
        m_blockedUntil = QDateTime::currentDateTimeUtc().addSecs(wait);
        // The rest of the pass is dropped and a pending m_again is cleared, so nothing is sent
        // until a later sendPending call after the wait.
        m_waiting.clear();
        m_sending = false;
        m_again = false;
    });
}

} // namespace velmora
