/*
 * Runs fake-notifications.py under python3 and reads its output line by line. The constructor
 * waits for "ready <unique name>", or until the output or the process's end shows the server will
 * never be ready. pump sorts every complete line: "ready", "error" and "sent" lines change state,
 * and "<method> <json>" lines become Calls. Every wait alternates pump, the condition, a short
 * turn of the event loop and a short read wait. command writes one line to the script's input and
 * waits for its "sent" acknowledgement.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

#include <vector>

namespace velmora::test {

/// tests/support/fake-notifications.py on the session bus: the owner of org.freedesktop.Notifications
/// that records every call it serves, or an impostor that only sends the server's signals. Tests that
/// start an owner take the RESOURCE_LOCK "notification-server". Waits spin the GUI thread's event loop,
/// so coroutines of the code under test keep running.
class FakeNotifications
{
public:
    enum class Role { owner, impostor };

    // One served call; a field that is absent reads as 0 or empty.
    struct Call
    {
        QString method; // "notify" or "close"
        QJsonObject fields;
        quint32 id() const { return quint32(fields.value(u"id").toInteger()); }
        // A missing replaces_id reads as 0, the same as a Notify that replaces nothing.
        quint32 replacesID() const { return quint32(fields.value(u"replaces_id").toInteger()); }
        QString summary() const { return fields.value(u"summary").toString(); }
        QString body() const { return fields.value(u"body").toString(); }
        QStringList actions() const { return fields.value(u"actions").toVariant().toStringList(); }
        QJsonObject hints() const { return fields.value(u"hints").toObject(); }
    };

    explicit FakeNotifications(
        Role role = Role::owner, const QString &capabilities = QStringLiteral("actions,body-markup,persistence"))
    {
        QStringList arguments { QStringLiteral(VELMORA_FAKE_NOTIFICATIONS), QStringLiteral("--capabilities"),
            capabilities };
        if (role == Role::impostor)
            arguments << QStringLiteral("--impostor");
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        // Ends on a ready line or on m_failed, set by an "error" line or by the process ending
        // before ready; isReady then tells which.
        waitUntil([this] { return !m_uniqueName.isEmpty() || m_failed; }, 30000);
    }
    ~FakeNotifications() { quit(); }
    FakeNotifications(const FakeNotifications &) = delete;
    FakeNotifications &operator=(const FakeNotifications &) = delete;

    const QString &uniqueName() const { return m_uniqueName; }
    bool isReady() const { return !m_uniqueName.isEmpty(); }

    /// Every call served so far, in order.
    const std::vector<Call> &calls()
    {
        // Pumps first, so the list includes lines that arrived since the last look.
        pump();
        return m_calls;
    }
    std::vector<Call> notifications()
    {
        std::vector<Call> result;
        for (const Call &call : calls())
            if (call.method == u"notify")
                result.push_back(call);
        return result;
    }
    /// Waits until at least count Notify calls have been served.
    bool waitForNotifications(std::size_t count, int timeoutMs = 30000)
    {
        // Counts Notify calls only, so close calls don't satisfy it.
        return waitUntil([&] { return notifications().size() >= count; }, timeoutMs);
    }
    bool waitForCalls(std::size_t count, int timeoutMs = 30000)
    {
        // Reads m_calls directly, but waitUntil pumps before each check, so the count is current.
        return waitUntil([&] { return m_calls.size() >= count; }, timeoutMs);
    }

    /// Sends ActionInvoked (to everyone, or to one destination) and returns once it has left.
    void sendAction(quint32 id, const QString &key, const QString &destination = {})
    {
        // arg(key, destination) fills %2 and %3; with no destination trimmed() drops the trailing
        // space, so id 7 and key "default" send "action 7 default".
        command(QStringLiteral("action %1 %2 %3").arg(id).arg(key, destination).trimmed());
    }
    void sendClosed(quint32 id, quint32 reason, const QString &destination = {})
    {
        command(QStringLiteral("closed %1 %2 %3").arg(id).arg(reason).arg(destination).trimmed());
    }

    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Closing the input lets the script end by itself within 10 s before it is killed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    void command(const QString &line)
    {
        // Only an acknowledgement counted after this write ends the wait; a line that never gets
        // one fails the expectation after 30 s.
        const int before = m_sent;
        m_process.write(line.toUtf8() + '\n');
        EXPECT_TRUE(waitUntil([&] { return m_sent > before; }, 30000)) << qPrintable(line);
    }

    bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Pumping before the check lets a condition that already holds return at once; the 5
            // ms turns keep the code under test's coroutines running between reads.
            pump();
            if (condition())
                return true;
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_process.waitForReadyRead(5);
        }
    }

    void pump()
    {
        // Only complete lines are taken; a partial line stays buffered for the next pump.
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(u"ready ")) {
                m_uniqueName = line.mid(6);
            } else if (line.startsWith(u"error")) {
                m_failed = true;
            } else if (line.startsWith(u"sent ")) {
                ++m_sent;
            } else if (const qsizetype space = line.indexOf(u' '); space > 0) {
                m_calls.push_back({ line.left(space), QJsonDocument::fromJson(line.mid(space + 1).toUtf8()).object() });
            }
        }
        // A process that ended without ever saying ready never will, so the constructor's wait
        // stops early.
        if (m_process.state() == QProcess::NotRunning && m_uniqueName.isEmpty())
            m_failed = true;
    }

    QProcess m_process;
    QString m_uniqueName;
    bool m_failed = false;
    // Number of "sent" acknowledgements read so far; command compares against it.
    int m_sent = 0;
    std::vector<Call> m_calls;
};

} // namespace velmora::test
