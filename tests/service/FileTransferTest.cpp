#include "VelmoraCaptureCore/service/FileTransfer.h"
#include "VelmoraCaptureCore/service/TransportError.h"

#include "support/Coro.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

/// A storage service on loopback that answers with status once the request's head has arrived, after
/// reading the whole body first or not reading it at all.
class AnsweringServer
{
public:
    AnsweringServer(int status, bool readsBody)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, status, readsBody] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            auto received = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [=] {
                if (*answered && !readsBody)
                    return;
                *received += socket->readAll();
                const qsizetype end = received->indexOf("\r\n\r\n");
                if (end < 0 || *answered)
                    return;
                const QByteArray head = received->left(end);
                const qsizetype at = head.toLower().indexOf("content-length: ");
                const qint64 length = head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toLongLong();
                if (readsBody && received->size() - end - 4 < length)
                    return;
                *answered = true;
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " Answer\r\nContent-Length: 0\r\n\r\n");
                // A server that answered early stops reading: what is still on its way stays there.
                if (!readsBody)
                    socket->setReadBufferSize(1);
            });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/bucket/visit.wav").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

} // namespace

TEST(FileTransferTest, OnlyASuccessAfterTheWholeFileWasSentCountsAsDelivered)
{
    // Far more than the two sides' socket buffers hold, so that an early answer comes with most unsent.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray block(1 << 20, 'a');
    for (int i = 0; i < 64; ++i)
        file.write(block);
    file.flush();

    struct Case
    {
        const char *name;
        int status;
        bool readsBody;
        std::optional<int> answered; // none: a failed transfer
    };
    const Case cases[] = {
        { "a success after the whole body", 200, true, 200 },
        { "a success before the body was sent", 200, false, std::nullopt },
        { "a refusal before the body was sent", 413, false, 413 },
    };
    FileTransfer transfer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringServer server(c.status, c.readsBody);
        try {
            const int status = test::runSync(transfer.put(server.url(), {}, file.fileName(), { 30s, 120s }));
            ASSERT_TRUE(c.answered) << "answered " << status << " for a file that was not all sent";
            EXPECT_EQ(status, *c.answered);
        } catch (const TransportError &error) {
            EXPECT_FALSE(c.answered) << error.what();
            EXPECT_EQ(error.code(), QNetworkReply::ProtocolFailure);
            EXPECT_FALSE(error.isUnreachable());
        }
    }
}
