/*
 * Accepts TCP connections on a free local port, cuts each HTTP/1.1 request out of a per-socket
 * byte buffer, stores it in arrival order and answers it with the current status and an empty
 * body. Connections stay open, so one socket may carry several requests and one read may hold more
 * than one. Tests aim a client at dsn(), run the event loop, then read requests(), allBytes() or
 * the JSON items that envelopeItems() splits out of each body. Each item is a header line followed
 * by a payload whose size comes from its length field or, without one, from the next newline.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::test {

/// A crash-report service on 127.0.0.1 for tests: it keeps every HTTP request it receives and answers
/// each with the status the test sets. Lives on the GUI thread; spin the event loop to let it work.
class LoopbackReceiver : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        // Values are trimmed, and a name sent twice keeps its last value.
        QMap<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;
        // Start line, headers, blank line and body exactly as they arrived, so allBytes() is the
        // byte stream the clients sent.
        QByteArray raw;
    };

    // One envelope item; either part is a discarded value when its text is not JSON.
    struct Item
    {
        nlohmann::json header;
        nlohmann::json payload;
    };

    explicit LoopbackReceiver(int status = 200)
        : m_status(status)
    {
        // Port 0 lets the system pick a free port, which port() reads back; it is 0 if listening
        // failed.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one signal can stand for several; parenting
            // ties each socket's lifetime to the receiver.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString dsn(
        const QString &key = QStringLiteral("publickey0123"), const QString &project = QStringLiteral("42")) const
    {
        return QStringLiteral("http://%1@127.0.0.1:%2/%3").arg(key).arg(port()).arg(project);
    }
    void setStatus(int status) { m_status = status; }

    const QList<Request> &requests() const { return m_requests; }
    QByteArray allBytes() const
    {
        QByteArray all;
        for (const Request &request : m_requests)
            all += request.raw;
        return all;
    }

    /// The items of every envelope received, in order.
    QList<Item> items(const std::string &type = {}) const
    {
        // An empty type keeps every item; otherwise only items whose header type matches exactly
        // are kept.
        QList<Item> result;
        for (const Request &request : m_requests)
            for (const Item &item : envelopeItems(request.body))
                if (type.empty() || item.header.value("type", std::string()) == type)
                    result.append(item);
        return result;
    }

    static nlohmann::json envelopeHeader(const QByteArray &body)
    {
        // With no newline, left(-1) is the whole body; text that is not JSON yields a discarded
        // value instead of an exception.
        return nlohmann::json::parse(body.left(body.indexOf('\n')).toStdString(), nullptr, false);
    }

    static QList<Item> envelopeItems(const QByteArray &body)
    {
        QList<Item> items;
        qsizetype at = body.indexOf('\n');
        while (at >= 0 && at + 1 < body.size()) {
            const qsizetype headerEnd = body.indexOf('\n', at + 1);
            if (headerEnd < 0)
                break;
            Item item;
            item.header = nlohmann::json::parse(body.mid(at + 1, headerEnd - at - 1).toStdString(), nullptr, false);
            // Without a length field the payload ends at the next newline: for body "E\nI\nP\n",
            // at starts at 1 and headerEnd is 3. The next newline is at 5, so length is 5 - 3 - 1
            // = 1. at then moves to 5, and since 5 + 1 equals the size 6, the loop ends.
            qsizetype length = item.header.value("length", qsizetype(-1));
            if (length < 0)
                length = body.indexOf('\n', headerEnd + 1) - headerEnd - 1;
            item.payload = nlohmann::json::parse(body.mid(headerEnd + 1, length).toStdString(), nullptr, false);
            items.append(item);
            // Lands on the newline after the payload; if an unlengthed payload had no newline
            // after it, length was negative and at becomes -1, which ends the loop.
            at = headerEnd + 1 + length;
        }
        return items;
    }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            // A request is parsed again from the start on each read until all of it has arrived; a
            // partial one is dropped and rebuilt next time.
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            // Lines keep their trailing carriage return, hence the trimming below.
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.path = start.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing or unparsable Content-Length counts as 0; with headerEnd 100 and length
            // 20, 124 buffered bytes are needed.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            request.raw = buffer.left(headerEnd + 4 + length);
            // Consumed bytes leave the buffer so the loop can parse a further request that came in
            // the same read.
            buffer.remove(0, headerEnd + 4 + length);
            m_requests.append(request);
            // The status is read at answer time, so setStatus affects only requests completed
            // afterwards; the connection is left open.
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Answer\r\nContent-Length: 0\r\n\r\n");
        }
    }

    QTcpServer m_server;
    int m_status;
    QList<Request> m_requests;
    // Bytes received on each socket and not yet taken into a request.
    QMap<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace velmora::test
