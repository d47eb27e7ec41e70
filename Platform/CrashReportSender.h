#pragma once

#include "Platform/CrashDSN.h"
#include "Platform/CrashSpool.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

class QNetworkAccessManager;

namespace velmora {

/// Sends the spooled envelopes, oldest first, one at a time, with HTTP POST to the envelope endpoint.
/// Lives on the client's queue: every call and every answer runs on that thread. A sent or refused
/// envelope leaves the spool; one that could not be delivered (no network, a server error, a rate limit)
/// stays, and the pass stops there until the wait has passed or the next launch.
class CrashReportSender : public QObject
{
public:
    /// After a failed delivery, later passes in this run wait this long (or what the server asks).
    static constexpr int retryWaitSeconds = 60;

    CrashReportSender(CrashSpool spool, CrashDSN dsn, QObject *parent);

    /// Starts a pass, or asks the running one to look for new envelopes when it ends.
    void sendPending();
    bool isSending() const { return m_sending; }

private:
    void sendNext();

    CrashSpool m_spool;
    CrashDSN m_dsn;
    QNetworkAccessManager *m_network = nullptr;
    QStringList m_waiting;
    bool m_sending = false;
    bool m_again = false;
    QDateTime m_blockedUntil;
};

} // namespace velmora
