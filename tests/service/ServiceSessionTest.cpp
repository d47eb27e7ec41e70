#include "VelmoraCaptureCore/service/ServiceSession.h"
#include "VelmoraCaptureCore/service/TransportError.h"

#include "support/Coro.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr qint64 cap = ServiceSession::maximumAnswerSize;

/// An HTTP server on loopback that answers every request with one head and then a body of bodySize
/// bytes, sent as fast as the client takes it, with a Content-Length or in chunks, or compressed whole.
/// A declared length with no body stalls after the head. It remembers how much it sent before the
/// client went away.
class StreamingServer
{
public:
    struct Answer
    {
        int status = 200;
        bool chunked = false;
        qint64 bodySize = 0;
        std::optional<qint64> declaredLength;
        bool deflated = false;
    };

    explicit StreamingServer(Answer answer)
        : m_answer(answer)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/auth/me").arg(m_server.serverPort())); }
    qint64 sent() const { return m_sent; }
    bool clientLeftEarly() const { return m_clientLeftEarly; }

private:
    void serve(QTcpSocket *socket)
    {
        auto answered = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answered] {
            m_request += socket->readAll();
            if (*answered || !m_request.contains("\r\n\r\n"))
                return;
            *answered = true;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(m_answer.status) + " Answer\r\n";
            head += "Content-Type: application/json\r\n";
            if (m_answer.deflated) {
                const QByteArray body = qCompress(QByteArray(m_answer.bodySize, ' '), 9).mid(4); // a zlib stream
                socket->write(head + "Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\n\r\n" + body);
                m_sent = m_answer.bodySize;
                return;
            }
            if (m_answer.chunked)
                head += "Transfer-Encoding: chunked\r\n";
            else
                head += "Content-Length: " + QByteArray::number(m_answer.declaredLength.value_or(m_answer.bodySize))
                    + "\r\n";
            socket->write(head + "\r\n");
            feed(socket);
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            if (m_sent < m_answer.bodySize)
                m_clientLeftEarly = true;
            socket->deleteLater();
        });
    }

    // Keeps a little in the socket's own buffer, so that what was sent follows what the client read.
    void feed(QTcpSocket *socket)
    {
        constexpr qint64 piece = 64 * 1024;
        while (socket->bytesToWrite() < 4 * piece && m_sent < m_answer.bodySize) {
            const qint64 size = std::min(piece, m_answer.bodySize - m_sent);
            const QByteArray data(size, ' ');
            if (m_answer.chunked)
                socket->write(QByteArray::number(size, 16) + "\r\n" + data + "\r\n");
            else
                socket->write(data);
            m_sent += size;
            if (m_sent == m_answer.bodySize && m_answer.chunked)
                socket->write("0\r\n\r\n");
        }
    }

    QTcpServer m_server;
    Answer m_answer;
    QByteArray m_request;
    qint64 m_sent = 0;
    bool m_clientLeftEarly = false;
};

ServiceSession::Request requestFor(const QUrl &url)
{
    return { QNetworkRequest(url), "GET", {}, 10s };
}

} // namespace

TEST(ServiceSessionTest, AnswersUpToTheLimitAreReadWhole)
{
    const std::pair<const char *, StreamingServer::Answer> cases[] = {
        { "with a length", { 200, false, cap, std::nullopt } },
        { "in chunks", { 200, true, cap, std::nullopt } },
        { "compressed", { 200, false, cap, std::nullopt, true } },
    };
    for (const auto &[name, answer] : cases) {
        SCOPED_TRACE(name);
        StreamingServer server(answer);
        ServiceSession session({ 10s, 10s, false });
        const ServiceSession::Response response = test::runSync(session.data(requestFor(server.url())));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, QByteArray(cap, ' '));
    }
}

// A broken service or proxy answering with a body without end must not grow the process without end:
// the answer fails as soon as its length is known to pass the limit, not once it has all arrived.
TEST(ServiceSessionTest, AnswersPastTheLimitFailAsTransportErrorsWithoutBeingReadWhole)
{
    struct Case
    {
        const char *name;
        StreamingServer::Answer answer;
    };
    constexpr qint64 endless = 64 * 1024 * 1024; // far more than the limit and the sockets' buffers
    const Case cases[] = {
        { "a declared length past the limit, and nothing after the head", { 200, false, 0, cap + 1 } },
        { "one byte past the limit, with a length", { 200, false, cap + 1, std::nullopt } },
        { "one byte past the limit, in chunks", { 200, true, cap + 1, std::nullopt } },
        { "a small compressed body that inflates past the limit", { 200, false, cap + 1, std::nullopt, true } },
        { "an endless body in chunks", { 200, true, endless, std::nullopt } },
        { "an endless error answer in chunks", { 500, true, endless, std::nullopt } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamingServer server(c.answer);
        ServiceSession session({ 10s, 10s, false });
        QElapsedTimer clock;
        clock.start();
        std::optional<TransportError> failure;
        try {
            const auto response = test::runSync(session.data(requestFor(server.url())));
            ADD_FAILURE() << "answered with status " << response.status << " and " << response.body.size() << " bytes";
        } catch (const TransportError &error) {
            failure = error;
        }
        if (!failure)
            continue;
        EXPECT_NE(failure->code(), QNetworkReply::TimeoutError);
        EXPECT_FALSE(failure->isUnreachable());
        EXPECT_LT(clock.elapsed(), 5000);
        if (c.answer.bodySize == endless) {
            ASSERT_TRUE(test::waitUntil([&] { return server.clientLeftEarly(); }));
            EXPECT_LT(server.sent(), endless / 2);
        }
    }
}
