/*
 * Performs one HTTP/1.1 PUT over a raw socket so the file can be streamed in slices. put() starts
 * a shared promise, queues the creation of a PutWorker onto the SerialQueue's thread, and awaits
 * the future. The worker connects, writes the head, refills the socket as it drains, and reads the
 * answer head. finish() is the single exit: it settles the promise once, stops the timers, aborts
 * the socket and schedules deletion.
 */
#include "VelmoraCaptureCore/service/FileTransfer.h"

#include "VelmoraCaptureCore/service/TransportError.h"

#include <QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QNetworkReply>
#include <QPromise>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace velmora {

namespace {

// A slice is read from the file whenever less than the high-water mark waits in the socket: enough
// queued to keep the kernel's send buffer full between two wake-ups, little enough to stay small.
constexpr qint64 sliceBytes = 256 * 1024;
// A slice is added whenever less than 1 MiB is queued, so at most about 1.25 MiB waits at a time.
constexpr qint64 highWaterBytes = 1024 * 1024;
// An answer with no blank line within 64 KiB is treated as not HTTP: status 0 without error.
constexpr qsizetype maxAnswerHeadBytes = 64 * 1024;

// A nonzero error means the transfer failed; status 0 with NoError means the answer was not HTTP.
struct Outcome
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Reports socket failures in QNetworkReply terms, which TransportError is built from; unlisted
// errors become UnknownNetworkError.
QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

/// One PUT, on the transfer thread from construction to its end; deletes itself when done.
class PutWorker : public QObject
{
public:
    PutWorker(QUrl url, FileTransfer::Headers headers, const QString &filePath, FileTransfer::Limits limits,
        std::shared_ptr<QPromise<Outcome>> promise, QObject *parent)
        : QObject(parent)
        , m_url(std::move(url))
        , m_headers(std::move(headers))
        , m_file(filePath)
        , m_promise(std::move(promise))
    {
        // Both timers are only configured here; start() runs them, and either one firing ends the
        // transfer as TimeoutError with status 0.
        m_idle.setSingleShot(true);
        m_idle.setInterval(limits.idle);
        m_whole.setSingleShot(true);
        m_whole.setInterval(limits.whole);
        auto timedOut = [this] { finish({ 0, QNetworkReply::TimeoutError }); };
        connect(&m_idle, &QTimer::timeout, this, timedOut);
        connect(&m_whole, &QTimer::timeout, this, timedOut);
    }

    ~PutWorker() override
    {
        // Torn down with its thread before the end: the caller must not wait forever.
        if (!m_done)
            settle({ 0, QNetworkReply::OperationCanceledError });
    }

    void start()
    {
        // The timers start before the file is opened, so opening and connecting count against both
        // limits.
        m_whole.start();
        m_idle.start();
        if (!m_file.open(QIODevice::ReadOnly)) {
            finish({ 0, QNetworkReply::ContentNotFoundError });
            return;
        }
        // The size is taken once here: it becomes the Content-Length, and pump() never reads past
        // it even if the file grows.
        m_size = m_file.size();

        const bool secure = m_url.scheme() == u"https";
        if (secure && !QSslSocket::supportsSsl()) {
            finish({ 0, QNetworkReply::SslHandshakeFailedError });
            return;
        }
        QTcpSocket *socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
        m_socket = socket;
        m_ssl = secure ? static_cast<QSslSocket *>(socket) : nullptr;
        // Every sign of progress (connected, encrypted, bytes written or bytes read) restarts the
        // idle timer.
        auto moved = [this] { m_idle.start(); };
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // A storage service may answer early and close, which fails the writes still under way:
            // its answer counts.
            if (m_socket->bytesAvailable() > 0)
                readAnswer();
            // When readAnswer() has already finished with the status, m_done makes this call a
            // no-op, so the answer wins over the socket error.
            finish({ 0, networkError(error) });
        });
        connect(socket, &QIODevice::readyRead, this, [this, moved] {
            moved();
            readAnswer();
        });
        connect(socket, &QIODevice::bytesWritten, this, [this, moved] {
            moved();
            pump();
        });
        const quint16 port = quint16(m_url.port(secure ? 443 : 80));
        if (m_ssl) {
            // With TLS this signal also refills, because queued() counts the encrypted buffer,
            // which drains on its own.
            connect(m_ssl, &QSslSocket::encryptedBytesWritten, this, [this, moved] {
                moved();
                pump();
            });
            connect(m_ssl, &QSslSocket::encrypted, this, [this, moved] {
                moved();
                sendHead();
            });
            m_ssl->connectToHostEncrypted(m_url.host(), port);
        } else {
            connect(socket, &QAbstractSocket::connected, this, [this, moved] {
                moved();
                sendHead();
            });
            socket->connectToHost(m_url.host(), port);
        }
    }

private:
    qint64 queued() const { return m_socket->bytesToWrite() + (m_ssl ? m_ssl->encryptedBytesToWrite() : 0); }

    void sendHead()
    {
        const bool secure = m_ssl != nullptr;
        // The target is the fully encoded path, or / when the path is empty, plus ?query when
        // there is one.
        QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (m_url.hasQuery())
            target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
        // A host containing a colon is an IPv6 literal and needs brackets in the Host header.
        if (host.contains(':'))
            host = '[' + host + ']';
        const int defaultPort = secure ? 443 : 80;
        // The port appears in Host only when it differs from the scheme's default, for example
        // 8443 over https but not 443.
        if (m_url.port(defaultPort) != defaultPort)
            host += ':' + QByteArray::number(m_url.port());

        QByteArray head = "PUT " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto &[name, value] : m_headers)
            head += name + ": " + value + "\r\n";
        // Connection: close makes the server end the connection after its answer, since only the
        // head is read.
        head += "Content-Length: " + QByteArray::number(m_size) + "\r\nConnection: close\r\n\r\n";
        m_socket->write(head);
        m_headSent = true;
        pump();
    }

    void pump()
    {
        if (m_done || !m_headSent)
            return;
        // Later refills come from the bytesWritten signals; this loop only tops the queue up to
        // the mark.
        while (m_sent < m_size && queued() < highWaterBytes) {
            const qint64 wanted = std::min(sliceBytes, m_size - m_sent);
            m_slice.resize(wanted);
            const qint64 read = m_file.read(m_slice.data(), wanted);
            // Fewer bytes than the recorded size could be read, for example because the file
            // shrank.
            if (read <= 0) {
                finish({ 0, QNetworkReply::UnknownContentError });
                return;
            }
            m_socket->write(m_slice.constData(), read);
            // Counts bytes given to the socket, not bytes on the wire; for that reason
            // isBodySent() also needs queued() to be zero.
            m_sent += read;
        }
    }

    void readAnswer()
    {
        m_answer += m_socket->readAll();
        for (;;) {
            const auto end = m_answer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_answer.size() > maxAnswerHeadBytes)
                    finish({ 0, QNetworkReply::NoError });
                return;
            }
            const QByteArray statusLine = m_answer.left(m_answer.indexOf("\r\n"));
            const QList<QByteArray> parts = statusLine.split(' ');
            bool ok = false;
            const int status = parts.value(1).toInt(&ok);
            if (!statusLine.startsWith("HTTP/") || !ok) {
                finish({ 0, QNetworkReply::NoError });
                return;
            }
            if (status >= 100 && status < 200) { // informational: the final answer follows
                // Drops an informational head such as 100 Continue, with its blank line, and looks
                // for the next head in what remains.
                m_answer.remove(0, end + 4);
                continue;
            }
            // A success said before the whole body left us cannot be about this file: the upload failed
            // and is retried, never taken for done (which would let the local audio go). A refusal
            // stands as it is, early or not.
            if (status >= 200 && status < 300 && !isBodySent()) {
                finish({ 0, QNetworkReply::ProtocolFailure });
                return;
            }
            // Any other status, redirects and errors included, is returned as is; its body is
            // never read.
            finish({ status, QNetworkReply::NoError });
            return;
        }
    }

    bool isBodySent() const { return m_headSent && m_sent == m_size && queued() == 0; }

    // Idempotent through m_done. The socket is disconnected before abort() so the abort sends no
    // errorOccurred back here. Deletion is deferred because finish() runs inside the worker's own
    // slots.
    void finish(Outcome outcome)
    {
        if (m_done)
            return;
        settle(outcome);
        m_idle.stop();
        m_whole.stop();
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
        deleteLater();
    }

    // Kept apart from finish() so the destructor can answer the promise without touching the
    // socket or the timers.
    void settle(Outcome outcome)
    {
        m_done = true;
        m_promise->addResult(outcome);
        m_promise->finish();
    }

    QUrl m_url;
    FileTransfer::Headers m_headers;
    QFile m_file;
    std::shared_ptr<QPromise<Outcome>> m_promise;
    QTimer m_idle;
    QTimer m_whole;
    QTcpSocket *m_socket = nullptr;
    QSslSocket *m_ssl = nullptr;
    qint64 m_size = 0;
    qint64 m_sent = 0;
    bool m_headSent = false;
    bool m_done = false;
    QByteArray m_slice;
    QByteArray m_answer;
};

} // namespace

FileTransfer::FileTransfer()
    : m_queue(QStringLiteral("co.velmora.VelmoraCapture.upload"))
{
}

FileTransfer::~FileTransfer() = default;

// The promise is shared: the coroutine awaits its future while the worker settles it. The worker
// is created later on the queue's thread, with the queue's context as its parent.
QCoro::Task<int> FileTransfer::put(QUrl url, Headers headers, QString filePath, Limits limits)
{
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    QObject *context = m_queue.context();
    m_queue.async([url, headers, filePath, limits, promise, context] {
        (new PutWorker(url, headers, filePath, limits, promise, context))->start();
    });
    const Outcome outcome = co_await future;
    if (outcome.error != QNetworkReply::NoError)
        throw TransportError(outcome.error);
    co_return outcome.status;
}

} // namespace velmora
