#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

class QTcpSocket;

namespace velmora::emulator {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray version;
    HeaderList headers;
    QByteArray body; // only for bodies kept in memory
    qint64 bodySize = 0;

    /// The first header of that name, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QByteArray path() const;
    QByteArray query() const;
};

struct HttpResponse
{
    int status = 200;
    HeaderList headers;
    QByteArray body;
    bool close = false;
    /// Says "Connection: close" but leaves the closing to the client.
    bool clientCloses = false;

    static HttpResponse json(int status, const QByteArray &body);
    static HttpResponse text(int status, const QByteArray &body);
};

/// Where a request's body goes. Uploads stream to a file, so a large PUT never sits in memory.
struct BodyPlan
{
    enum class Target { memory, file, discard };
    Target target = Target::memory;
    QString filePath;
    /// Answer sent once the body has been read, without calling the handler again.
    std::optional<HttpResponse> answer;
};

class HttpConnection;

class HttpHandler
{
public:
    virtual ~HttpHandler() = default;
    /// Called when a request's head has arrived, before its body is read.
    virtual BodyPlan requestStarted(HttpConnection *connection, const HttpRequest &request) = 0;
    /// Called once the body has been read; the handler answers now, later, or never.
    virtual void requestFinished(HttpConnection *connection, HttpRequest request, bool bodyStored) = 0;
};

/// One HTTP/1.1 connection: parses requests one at a time (keep-alive, no pipelining of answers) and
/// writes the handler's answers. Bodies need a Content-Length; chunked requests are refused.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qint64 maxMemoryBody = 4 * 1024 * 1024;

    HttpConnection(QTcpSocket *socket, HttpHandler *handler, QObject *parent = nullptr);
    ~HttpConnection() override;

    void respond(const HttpResponse &response);
    /// Closes the connection without an answer.
    void drop();
    /// False once either side has closed the connection.
    bool isOpen() const { return m_phase != Phase::closed; }

signals:
    /// The client closed the connection; never emitted for a close of our own.
    void closedByClient();

private:
    enum class Phase { head, body, awaitingAnswer, closed };

    void readAvailable();
    bool parseHead();
    void readBody();
    void finishBody();
    void refuse(int status, const QByteArray &reason);

    QTcpSocket *m_socket;
    HttpHandler *m_handler;
    Phase m_phase = Phase::head;
    QByteArray m_buffer;
    HttpRequest m_request;
    BodyPlan m_plan;
    qint64 m_remaining = 0;
    std::unique_ptr<QFile> m_file;
    bool m_bodyFailed = false;
    bool m_closeAfterAnswer = false;
};

} // namespace velmora::emulator
