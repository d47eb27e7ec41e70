#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace velmora::test {

/// tests/support/fake-file-manager.py on the session bus: owns org.freedesktop.FileManager1 and tells
/// each call it received, or refuses every call.
class FakeFileManager
{
public:
    enum class Answer { accept, refuse };

    explicit FakeFileManager(Answer answer = Answer::accept)
    {
        QStringList arguments { QStringLiteral(VELMORA_FAKE_FILE_MANAGER) };
        if (answer == Answer::refuse)
            arguments << QStringLiteral("--refuse");
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        m_ready = readLine(10000).startsWith(u"ready ");
    }
    ~FakeFileManager() { quit(); }
    FakeFileManager(const FakeFileManager &) = delete;
    FakeFileManager &operator=(const FakeFileManager &) = delete;

    bool isReady() const { return m_ready; }

    /// The next call it received, as "<method> <uri>... startup=<id>"; empty when none came within
    /// the time. Keeps the caller's event loop turning while it waits.
    QString nextCall(int milliseconds = 10000) { return readLine(milliseconds); }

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
    QString readLine(int milliseconds);

    QProcess m_process;
    bool m_ready = false;
};

} // namespace velmora::test
