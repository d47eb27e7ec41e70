/*
 * Serves one HTTP/1.1 client socket as a small state machine. readAvailable moves between parsing
 * a request head and draining its body, then stops until the handler answers. parseHead checks the
 * head, asks the handler for a BodyPlan and opens the upload file if the plan names one. readBody
 * sends the bytes to memory, to that file or nowhere, and finishBody hands the request over or
 * sends the plan's canned answer. respond writes the answer with its own Content-Length, then
 * either closes or goes back to reading heads; the connection owns its socket and deletes itself
 * once the socket disconnects or drop() is called.
 */
#include "tools/service-emulator/HttpConnection.h"

#include <QTcpSocket>

namespace velmora::emulator {

namespace {

// Gives the phrase for the status line; an unlisted code still gets a well-formed line, with the
// generic word "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Keeps what the kernel hands over in one go small; the body is drained to disk after each read.
constexpr qint64 socketBufferBytes = 256 * 1024;

} // namespace

// Linear scan that returns the first match, so for a repeated header only its first value is seen.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // An empty result also stands for "absent"; use hasHeader to tell a header sent empty from a
    // missing one.
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray HttpRequest::path() const
{
    // Splits at the first '?': "/a?b=1" gives path "/a" and query "b=1"; with no '?' the whole
    // target is the path and the query is empty.
    const auto mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray HttpRequest::query() const
{
    const auto mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

HttpResponse HttpResponse::json(int status, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    // An empty body gets no Content-Type, as suits a 204 answer.
    if (!body.isEmpty())
        response.headers.emplaceBack("Content-Type", "application/json");
    return response;
}

HttpResponse HttpResponse::text(int status, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    response.headers.emplaceBack("Content-Type", "text/plain; charset=utf-8");
    return response;
}

HttpConnection::HttpConnection(QTcpSocket *socket, HttpHandler *handler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(handler)
{
    // Reparenting ties the socket's lifetime to this connection.
    m_socket->setParent(this);
    // Caps Qt's read buffer, so one readyRead hands over at most this much before readBody drains
    // it.
    m_socket->setReadBufferSize(socketBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // respond, drop and refuse set the closed phase before they disconnect, so only a
        // disconnect the peer started emits closedByClient.
        const bool byClient = m_phase != Phase::closed;
        m_phase = Phase::closed;
        if (byClient)
            emit closedByClient();
        // Deferred, because this runs inside the socket's own signal.
        deleteLater();
    });
    // Bytes may already wait on the socket before readyRead was connected.
    readAvailable();
}

HttpConnection::~HttpConnection()
{
    if (m_file) {
        const auto path = m_file->fileName();
        m_file.reset();
        QFile::remove(path);
    }
}

void HttpConnection::readAvailable()
{
    // Loops because one read can hold a head and its whole body. In the awaitingAnswer and closed
    // phases nothing is read, so a request sent early stays in the socket until respond returns to
    // the head phase.
    while (m_phase == Phase::head || m_phase == Phase::body) {
        if (m_phase == Phase::head) {
            if (m_socket->bytesAvailable() > 0)
                m_buffer.append(m_socket->readAll());
            // False both when more bytes are needed and after a refusal; either way the loop ends
            // here.
            if (!parseHead())
                return;
        } else {
            readBody();
            if (m_phase == Phase::body)
                return;
        }
    }
}

bool HttpConnection::parseHead()
{
    const auto end = m_buffer.indexOf("\r\n\r\n");
    // A request head is text: anything else (a TLS handshake, say) is refused at once rather than
    // waited on.
    const QByteArrayView headText = QByteArrayView(m_buffer).first(end < 0 ? m_buffer.size() : end);
    if (std::any_of(headText.begin(), headText.end(),
            [](char c) { return uchar(c) < 0x20 && c != '\r' && c != '\n' && c != '\t'; })) {
        refuse(400, "Not an HTTP request");
        return false;
    }
    if (end < 0) {
        // With no blank line yet, wait for more bytes unless the buffer already exceeds the limit.
        if (m_buffer.size() > maxHeadBytes)
            refuse(431, "Request head too large");
        return false;
    }
    if (end > maxHeadBytes) {
        refuse(431, "Request head too large");
        return false;
    }
    const QByteArray head = m_buffer.left(end);
    // The extra 4 removes the blank-line separator; any bytes after it belong to this request's
    // body or to the next request.
    m_buffer.remove(0, end + 4);

    m_request = HttpRequest();
    const auto lines = head.split('\n');
    const auto requestLine = lines.value(0).trimmed().split(' ');
    // Needs exactly three space-separated parts, so a double space or a missing version is
    // refused.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(400, "Malformed request line");
        return false;
    }
    m_request.method = requestLine[0];
    m_request.target = requestLine[1];
    m_request.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const auto colon = line.indexOf(':');
        // Rejects a line with no colon and one with an empty name (colon at 0).
        if (colon <= 0) {
            refuse(400, "Malformed header");
            return false;
        }
        m_request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }

    const QByteArray connection = m_request.header("Connection").toLower();
    // "Connection: keep-alive, close" closes, because contains() matches the substring; HTTP/1.0
    // with no Connection header also closes.
    m_closeAfterAnswer
        = connection.contains("close") || (m_request.version == "HTTP/1.0" && !connection.contains("keep-alive"));

    if (m_request.hasHeader("Transfer-Encoding")) {
        refuse(501, "Chunked request bodies are not supported");
        return false;
    }
    bool ok = true;
    const QByteArray lengthText = m_request.header("Content-Length");
    // No Content-Length means no body; "abc" fails to parse and "-5" is negative, and both are
    // refused below.
    m_remaining = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
    if (!ok || m_remaining < 0) {
        refuse(400, "Malformed Content-Length");
        return false;
    }
    m_request.bodySize = m_remaining;

    m_plan = m_handler->requestStarted(this, m_request);
    // A canned answer is exempt, because with one set the body is counted but never stored.
    if (m_plan.target == BodyPlan::Target::memory && m_remaining > maxMemoryBody && !m_plan.answer) {
        refuse(413, "Request body too large");
        return false;
    }
    m_bodyFailed = false;
    if (m_plan.target == BodyPlan::Target::file) {
        m_file = std::make_unique<QFile>(m_plan.filePath);
        // A failed open refuses nothing: the body is still drained, and requestFinished then
        // reports it as not stored.
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            m_bodyFailed = true;
    }
    // Sent only when a body is expected, and before any of it is read.
    if (m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0 && m_remaining > 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    // Even with no body this enters the body phase; readBody then sees 0 remaining and finishes at
    // once.
    m_phase = Phase::body;
    return true;
}

void HttpConnection::readBody()
{
    auto consume = [this](const QByteArray &chunk) {
        if (chunk.isEmpty())
            return;
        // Counted before any early return, so discarded and failed bodies are still drained and
        // the next request starts at the right byte.
        m_remaining -= chunk.size();
        if (m_plan.answer || m_bodyFailed)
            return;
        switch (m_plan.target) {
        case BodyPlan::Target::memory:
            m_request.body.append(chunk);
            break;
        case BodyPlan::Target::file:
            if (m_file->write(chunk) != chunk.size())
                m_bodyFailed = true;
            break;
        case BodyPlan::Target::discard:
            break;
        }
    };
    if (!m_buffer.isEmpty()) {
        // Takes only this request's bytes: with 100 buffered and 40 remaining, 40 are consumed and
        // 60 stay for the next request.
        const QByteArray chunk = m_buffer.left(m_remaining);
        m_buffer.remove(0, chunk.size());
        consume(chunk);
    }
    while (m_remaining > 0 && m_socket->bytesAvailable() > 0)
        consume(m_socket->read(std::min<qint64>(m_remaining, socketBufferBytes)));
    if (m_remaining == 0)
        finishBody();
}

void HttpConnection::finishBody()
{
    bool stored = !m_bodyFailed;
    if (m_file) {
        // A failed flush also counts as not stored, and the partial file is removed.
        stored = stored && m_file->flush();
        m_file->close();
        if (!stored)
            m_file->remove();
        // Once reset here, the destructor has no file to remove; it deletes only a file abandoned
        // mid-body.
        m_file.reset();
    }
    m_phase = Phase::awaitingAnswer;
    if (m_plan.answer) {
        respond(*m_plan.answer);
        return;
    }
    // Not stored for a discard plan, a failed open or a failed write.
    m_handler->requestFinished(this, std::move(m_request), stored && m_plan.target != BodyPlan::Target::discard);
}

void HttpConnection::respond(const HttpResponse &response)
{
    // A late answer after the client left, or after drop(), is ignored.
    if (m_phase == Phase::closed)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    const bool close = m_closeAfterAnswer || response.close;
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // clientCloses announces a close but keeps the socket open, so the client's own close is what
    // gets reported.
    out += close || response.clientCloses ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    out += response.body;
    m_socket->write(out);
    if (close) {
        m_phase = Phase::closed;
        m_socket->disconnectFromHost();
        return;
    }
    m_phase = Phase::head;
    // A request that arrived behind this one waits in the buffers; take it up after this event.
    QMetaObject::invokeMethod(this, &HttpConnection::readAvailable, Qt::QueuedConnection);
}

void HttpConnection::drop()
{
    if (m_phase == Phase::closed)
        return;
    m_phase = Phase::closed;
    // abort() throws away unsent output, unlike the disconnectFromHost() in respond.
    m_socket->abort();
    deleteLater();
}

void HttpConnection::refuse(int status, const QByteArray &reason)
{
    // Forces the awaitingAnswer phase so respond goes ahead, and a close afterwards, since the
    // buffered input can no longer be framed.
    m_closeAfterAnswer = true;
    m_phase = Phase::awaitingAnswer;
    respond(HttpResponse::text(status, reason));
}

} // namespace velmora::emulator
