#include "tests/support/FakeFileManager.h"

#include <QCoreApplication>
#include <QThread>

namespace velmora::test {

QString FakeFileManager::readLine(int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (!m_process.canReadLine()) {
        if (waited.elapsed() > milliseconds || m_process.state() == QProcess::NotRunning)
            return {};
        // The call under test is answered on this thread's event loop: keep it turning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForReadyRead(20);
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

} // namespace velmora::test
