#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace velmora::test {

/// tests/support/fake-logind.py on the system bus: the owner of org.freedesktop.login1, or an impostor
/// that sends the same signal without owning the name.
class FakeLogind
{
public:
    enum class Role { owner, impostor };

    explicit FakeLogind(Role role = Role::owner)
    {
        QStringList arguments { QStringLiteral(VELMORA_FAKE_LOGIND) };
        if (role == Role::impostor)
            arguments << QStringLiteral("--impostor");
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        const QString line = readLine();
        if (line.startsWith(u"ready "))
            m_uniqueName = line.mid(6);
    }
    ~FakeLogind() { quit(); }
    FakeLogind(const FakeLogind &) = delete;
    FakeLogind &operator=(const FakeLogind &) = delete;

    const QString &uniqueName() const { return m_uniqueName; }

    /// "sleep" or "wake"; returns once the signal has left.
    void send(const char *command)
    {
        m_process.write(QByteArray(command) + '\n');
        EXPECT_EQ(readLine(), QStringLiteral("sent ") + QLatin1String(command));
    }

    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    QString readLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000))
                return {};
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    QString m_uniqueName;
};

} // namespace velmora::test
