#include "VelmoraCaptureCore/service/ServiceSession.h"
#include "VelmoraCaptureCore/service/TransportError.h"

#include "support/Coro.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr qint64 cap = ServiceSession::maximumAnswerSize;

/// An HTTP server on loopback that answers every request with one head and then a body of bodySize bytes:
/// with a Content-Length, in chunks, ended by closing the connection, or compressed whole. A declared
/// length with no body stalls after the head. A client that speaks HTTP/2 gets the body in DATA frames.
/// The server runs on a thread of its own, as a server in another process would: it sends as fast as the
/// client's network side takes the bytes, or in a slow drip, whatever the client's event loop does. It
/// counts the bytes the kernel took from it and tells when the client went away.
class StreamingServer
{
public:
    enum class Framing { length, chunks, closing, deflated };

    struct Answer
    {
        int status = 200;
        Framing framing = Framing::length;
        qint64 bodySize = 0;
        std::optional<qint64> declaredLength = std::nullopt;
        /// The size of each write, and of each chunk.
        qint64 piece = 64 * 1024;
        /// A pause before each further piece: a slow drip.
        std::chrono::milliseconds pause { 0 };
        /// Keeps the client's event loop busy while the body streams, until the client stops taking
        /// bytes or has taken busyUntil of them.
        std::optional<qint64> busyUntil = std::nullopt;
        /// Sends the first request on to another path of this server, where the answer is.
        bool redirectsFirst = false;
    };

    explicit StreamingServer(Answer answer)
        : m_answer(answer)
        , m_thread(QThread::create([this] { run(); }))
    {
        m_thread->start();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_port != 0; });
    }

    ~StreamingServer()
    {
        m_thread->quit();
        m_thread->wait();
    }

    StreamingServer(const StreamingServer &) = delete;
    StreamingServer &operator=(const StreamingServer &) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/auth/me").arg(m_port)); }
    qint64 sent() const { return m_sent; }
    bool clientLeft() const { return m_clientLeft; }
    bool spokeHTTP2() const { return m_spokeHTTP2; }

private:
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QByteArray received;
        bool answered = false;
        qint64 queued = 0;
        bool http2 = false;
        quint32 stream = 0;
        qint64 connectionWindow = 65535;
        qint64 initialStreamWindow = 65535;
        qint64 streamWindow = 0;
    };

    void run()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        {
            std::lock_guard lock(m_mutex);
            m_port = server.serverPort();
        }
        m_changed.notify_all();
        QEventLoop().exec();
    }

    void serve(QTcpSocket *socket)
    {
        // A small send buffer keeps what the kernel holds on this side out of the count.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { receive(*connection); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, connection](qint64 written) {
            {
                std::lock_guard lock(m_mutex);
                m_sent += written;
            }
            m_changed.notify_all();
            if (m_answer.pause == 0ms)
                feed(*connection);
            else if (connection->socket->bytesToWrite() == 0)
                QTimer::singleShot(m_answer.pause, connection->socket, [this, connection] { feed(*connection); });
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            leave();
            socket->deleteLater();
        });
    }

    void receive(Connection &connection)
    {
        static const QByteArray preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
        connection.received += connection.socket->readAll();
        if (!connection.answered && !connection.http2 && connection.received.startsWith(preface)) {
            connection.http2 = true;
            m_spokeHTTP2 = true;
            connection.received.remove(0, preface.size());
            connection.socket->write(frame(settings, 0, 0));
        }
        if (connection.http2)
            return receiveFrames(connection);
        if (connection.answered || !connection.received.contains("\r\n\r\n"))
            return;
        if (m_answer.redirectsFirst && !connection.received.startsWith("GET /moved ")) {
            connection.received.clear();
            connection.socket->write("HTTP/1.1 307 Moved\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        answer(connection);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_answer.status) + " Answer\r\n";
        head += "Content-Type: application/json\r\n";
        if (m_answer.framing == Framing::deflated) {
            const QByteArray body = qCompress(QByteArray(m_answer.bodySize, ' '), 9).mid(4); // a zlib stream
            head += "Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
            connection.socket->write(head + body);
            connection.queued = m_answer.bodySize;
            return;
        }
        if (m_answer.framing == Framing::chunks)
            head += "Transfer-Encoding: chunked\r\n";
        else if (m_answer.framing == Framing::closing)
            head += "Connection: close\r\n";
        else
            head += "Content-Length: " + QByteArray::number(m_answer.declaredLength.value_or(m_answer.bodySize))
                + "\r\n";
        connection.socket->write(head + "\r\n");
        feed(connection);
    }

    // Just enough HTTP/2 for one answer: settings, flow control, the answer's head and its data.
    static constexpr quint8 data = 0, headers = 1, resetStream = 3, settings = 4, goAway = 7, windowUpdate = 8;

    static QByteArray frame(quint8 type, quint8 flags, quint32 stream, const QByteArray &payload = {})
    {
        QByteArray header(9, '\0');
        qToBigEndian<quint32>(quint32(payload.size()) << 8 | type, header.data());
        header[4] = char(flags);
        qToBigEndian<quint32>(stream, header.data() + 5);
        return header + payload;
    }

    void receiveFrames(Connection &connection)
    {
        QByteArray &in = connection.received;
        while (in.size() >= 9) {
            const qint64 length = qFromBigEndian<quint32>(in.constData()) >> 8;
            if (in.size() < 9 + length)
                break;
            const quint8 type = quint8(in[3]);
            const quint8 flags = quint8(in[4]);
            const quint32 stream = qFromBigEndian<quint32>(in.constData() + 5) & 0x7fffffff;
            const QByteArray payload = in.mid(9, length);
            in.remove(0, 9 + length);
            if (type == settings && !(flags & 1)) {
                for (qsizetype at = 0; at + 6 <= payload.size(); at += 6) {
                    if (qFromBigEndian<quint16>(payload.constData() + at) == 4) // the initial window size
                        connection.initialStreamWindow = qFromBigEndian<quint32>(payload.constData() + at + 2);
                }
                connection.socket->write(frame(settings, 1, 0));
            } else if (type == windowUpdate) {
                const qint64 increment = qFromBigEndian<quint32>(payload.constData()) & 0x7fffffff;
                (stream == 0 ? connection.connectionWindow : connection.streamWindow) += increment;
            } else if (type == headers && !connection.answered) {
                answer(connection);
                connection.stream = stream;
                connection.streamWindow = connection.initialStreamWindow;
                // The end of the headers; ":status" named from the static table, its value literal.
                connection.socket->write(frame(headers, 4, stream, "\x08\x03" + QByteArray::number(m_answer.status)));
            } else if (type == resetStream || type == goAway) {
                leave();
            }
        }
        feed(connection);
    }

    void answer(Connection &connection)
    {
        connection.answered = true;
        if (m_answer.busyUntil)
            QMetaObject::invokeMethod(
                &m_clientSide, [this] { keepClientBusy(); }, Qt::QueuedConnection);
    }

    // Keeps a little in the socket's own buffer, so that what was sent follows what the client took; a
    // drip sends one piece at a time.
    void feed(Connection &connection)
    {
        QTcpSocket *socket = connection.socket;
        while (connection.answered && socket->bytesToWrite() < 4 * m_answer.piece
            && connection.queued < m_answer.bodySize) {
            qint64 size = std::min(m_answer.piece, m_answer.bodySize - connection.queued);
            if (connection.http2) {
                size = std::min({ size, qint64(16384), connection.connectionWindow, connection.streamWindow });
                if (size <= 0)
                    return;
                connection.connectionWindow -= size;
                connection.streamWindow -= size;
            }
            const QByteArray piece(size, ' ');
            if (connection.http2)
                socket->write(frame(data, 0, connection.stream, piece));
            else if (m_answer.framing == Framing::chunks)
                socket->write(QByteArray::number(size, 16) + "\r\n" + piece + "\r\n");
            else
                socket->write(piece);
            connection.queued += size;
            if (connection.queued == m_answer.bodySize) {
                if (connection.http2)
                    socket->write(frame(data, 1, connection.stream)); // the end of the stream
                else if (m_answer.framing == Framing::chunks)
                    socket->write("0\r\n\r\n");
                else if (m_answer.framing == Framing::closing)
                    socket->disconnectFromHost();
            }
            if (m_answer.pause != 0ms)
                break;
        }
    }

    void leave()
    {
        {
            std::lock_guard lock(m_mutex);
            m_clientLeft = true;
        }
        m_changed.notify_all();
    }

    // Runs on the client's thread, as a long piece of work would there. The client has stopped taking
    // bytes once none went out for a while; that pause only ends the work early and decides nothing.
    void keepClientBusy()
    {
        std::unique_lock lock(m_mutex);
        qint64 seen = -1;
        while (m_sent != seen && m_sent < *m_answer.busyUntil && !m_clientLeft) {
            seen = m_sent;
            m_changed.wait_for(lock, 500ms, [&] { return m_sent >= *m_answer.busyUntil || m_clientLeft; });
        }
    }

    const Answer m_answer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<quint16> m_port = 0;
    std::atomic<qint64> m_sent = 0;
    std::atomic<bool> m_clientLeft = false;
    std::atomic<bool> m_spokeHTTP2 = false;
    QObject m_clientSide;
    std::unique_ptr<QThread> m_thread;
};

struct Case
{
    const char *name;
    StreamingServer::Answer answer;
    QByteArray method = "GET";
    bool asksForHTTP2 = false;
};

ServiceSession::Request requestFor(const Case &c, const QUrl &url)
{
    QNetworkRequest request(url);
    if (c.asksForHTTP2)
        request.setAttribute(QNetworkRequest::Http2DirectAttribute, true);
    return { request, c.method, c.method == "POST" ? QByteArray("{}") : QByteArray(), 600s };
}

// What the loopback connection's kernel buffers may hold besides what the client took: the receiving
// side's buffer grows up to the system's limit.
qint64 kernelBuffers()
{
    QFile limits(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem"));
    const QList<QByteArray> fields
        = limits.open(QIODevice::ReadOnly) ? limits.readAll().simplified().split(' ') : QList<QByteArray> {};
    return (fields.size() == 3 ? fields[2].toLongLong() : 6 * 1024 * 1024) + 256 * 1024;
}

} // namespace

TEST(ServiceSessionTest, AnswersUpToTheLimitAreReadWhole)
{
    using Framing = StreamingServer::Framing;
    const Case cases[] = {
        { "with a length", { .bodySize = cap } },
        { "in chunks", { .framing = Framing::chunks, .bodySize = cap } },
        { "in chunks, to a request with a body", { .framing = Framing::chunks, .bodySize = cap }, "POST" },
        { "ended by closing the connection", { .framing = Framing::closing, .bodySize = cap } },
        { "in a slow drip of chunks",
            { .framing = Framing::chunks, .bodySize = cap, .piece = 16 * 1024, .pause = 1ms } },
        { "compressed", { .framing = Framing::deflated, .bodySize = cap } },
        { "in chunks, to a client busy with other work",
            { .framing = Framing::chunks, .bodySize = cap, .busyUntil = cap } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamingServer server(c.answer);
        ServiceSession session({ 600s, 600s, false });
        const ServiceSession::Response response = test::runSync(session.data(requestFor(c, server.url())));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, QByteArray(cap, ' '));
    }
}

// A broken service or proxy answering with a body without end must not grow the process without end:
// the answer fails as soon as its length is known to pass the limit, not once it has all arrived, and
// the client takes little more than the limit whatever the framing, the pace, the protocol, or the work
// its event loop is busy with. The session's own limits are far off, so that only the cap ends a request.
TEST(ServiceSessionTest, AnswersPastTheLimitFailAsTransportErrorsWithoutBeingReadWhole)
{
    using Framing = StreamingServer::Framing;
    const qint64 allowance = cap + kernelBuffers();
    const qint64 endless = 2 * (cap + allowance); // far more than the limit and the sockets' buffers
    const Case cases[] = {
        { "a declared length past the limit, and nothing after the head", { .declaredLength = cap + 1 } },
        { "one byte past the limit, with a length", { .bodySize = cap + 1 } },
        { "one byte past the limit, in chunks", { .framing = Framing::chunks, .bodySize = cap + 1 } },
        { "one byte past the limit, ended by closing the connection",
            { .framing = Framing::closing, .bodySize = cap + 1 } },
        { "a small compressed body that inflates past the limit",
            { .framing = Framing::deflated, .bodySize = cap + 1 } },
        { "an endless body in chunks", { .framing = Framing::chunks, .bodySize = endless } },
        { "an endless error answer in chunks", { .status = 500, .framing = Framing::chunks, .bodySize = endless } },
        { "an endless body in small chunks", { .framing = Framing::chunks, .bodySize = endless, .piece = 256 } },
        { "an endless slow drip of chunks",
            { .framing = Framing::chunks, .bodySize = endless, .piece = 4 * 1024, .pause = 1ms } },
        { "an endless body until the connection closes", { .framing = Framing::closing, .bodySize = endless } },
        { "an endless body in chunks after a redirect, to a client busy with other work",
            { .framing = Framing::chunks, .bodySize = endless, .busyUntil = cap + allowance, .redirectsFirst = true } },
        { "an endless body in chunks, to a client busy with other work",
            { .framing = Framing::chunks, .bodySize = endless, .busyUntil = cap + allowance } },
        { "an endless body in chunks, to a request with a body from a client busy with other work",
            { .framing = Framing::chunks, .bodySize = endless, .busyUntil = cap + allowance }, "POST" },
        { "an endless body to a request that asks for HTTP/2, from a client busy with other work",
            { .framing = Framing::chunks, .bodySize = endless, .busyUntil = cap + allowance }, "GET", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamingServer server(c.answer);
        ServiceSession session({ 600s, 600s, false });
        std::optional<TransportError> failure;
        try {
            const auto response = test::runSync(session.data(requestFor(c, server.url())));
            ADD_FAILURE() << "answered with status " << response.status << " and " << response.body.size() << " bytes";
        } catch (const TransportError &error) {
            failure = error;
        }
        EXPECT_FALSE(server.spokeHTTP2());
        if (!failure)
            continue;
        EXPECT_EQ(failure->code(), QNetworkReply::UnknownContentError);
        EXPECT_FALSE(failure->isUnreachable());
        if (c.answer.bodySize == endless) {
            ASSERT_TRUE(test::waitUntil([&] { return server.clientLeft(); }, 120s));
            EXPECT_LT(server.sent(), cap + allowance);
        }
    }
}
