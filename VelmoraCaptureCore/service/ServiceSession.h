#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace velmora {
class FileTransfer;
}

namespace velmora {

/// One HTTP/1.1 session: a QNetworkAccessManager with the time-outs and the connectivity choice of its
/// configuration. Failures below HTTP are thrown as TransportError; every HTTP answer, whatever its
/// status, is returned. GUI thread only.
class ServiceSession
{
public:
    struct Configuration
    {
        /// The longest wait for the next bytes of a transfer.
        std::chrono::milliseconds requestTimeout { 30000 };
        /// The longest a whole request may take, a wait for connectivity included.
        std::chrono::milliseconds resourceTimeout { 30000 };
        /// Whether a request waits for the network to be reachable instead of failing at once.
        bool waitsForConnectivity = false;

        /// API calls: 30 s, 30 s, waiting for connectivity.
        static Configuration api();
        /// File transfers: 120 s between bytes, an hour in all, not waiting.
        static Configuration upload();
    };

    struct Request
    {
        QNetworkRequest request;
        QByteArray method = "GET";
        QByteArray body;
        /// The request's own limit on the wait for the next bytes; the shorter of it and the session's
        /// applies.
        std::chrono::milliseconds timeout { 60000 };
    };

    struct Response
    {
        int status = 0; ///< the HTTP status; 0 when the answer was not HTTP
        QByteArray body;
    };

    /// The largest answer body data() accepts: far above any answer the service gives (a page of
    /// recordings is a few kilobytes), and small enough that a broken service or proxy streaming without
    /// end cannot take the process's memory. A larger answer fails as a transport error.
    static constexpr qint64 maximumAnswerSize = 4 * 1024 * 1024;

    explicit ServiceSession(Configuration configuration);
    ~ServiceSession();
    ServiceSession(const ServiceSession &) = delete;
    ServiceSession &operator=(const ServiceSession &) = delete;

    const Configuration &configuration() const { return m_configuration; }

    QCoro::Task<Response> data(Request request);
    /// PUTs the file at filePath to the request's URL with the request's headers, streamed from disk
    /// on a thread of its own (FileTransfer): the file is never read into memory whole. No redirect is
    /// followed, and the answer's body is not read. request.method and request.body are ignored.
    QCoro::Task<Response> uploadFile(Request request, QString filePath);

private:
    QCoro::Task<bool> waitForConnectivity(const QUrl &url);

    Configuration m_configuration;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::unique_ptr<FileTransfer> m_transfer;
};

} // namespace velmora
