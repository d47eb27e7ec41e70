#include "VelmoraCaptureCore/service/ServiceSession.h"

#include "VelmoraCaptureCore/service/FileTransfer.h"
#include "VelmoraCaptureCore/service/NetworkReachability.h"
#include "VelmoraCaptureCore/service/TransportError.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

namespace velmora {

namespace {

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Failures of the connection itself (Qt numbers them below 200), as opposed to an HTTP answer that
// Qt also flags as an error. A body that had to be sent again and could not be is one too.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && (int(error) < 200 || error == QNetworkReply::ContentReSendError);
}

// The most of an answer Qt may hold before it is read here: the network thread stops reading there.
// Answers of the service's size come in one or two rounds.
constexpr qint64 unreadLimit = 64 * 1024;

} // namespace

ServiceSession::Configuration ServiceSession::Configuration::api()
{
    return { std::chrono::seconds(30), std::chrono::seconds(30), true };
}

ServiceSession::Configuration ServiceSession::Configuration::upload()
{
    return { std::chrono::seconds(120), std::chrono::seconds(3600), false };
}

ServiceSession::ServiceSession(Configuration configuration)
    : m_configuration(configuration)
    , m_manager(std::make_unique<QNetworkAccessManager>())
    , m_transfer(std::make_unique<FileTransfer>())
{
    m_manager->setAutoDeleteReplies(false);
}

ServiceSession::~ServiceSession() = default;

QCoro::Task<bool> ServiceSession::waitForConnectivity(const QUrl &url)
{
    // A service on this computer is reachable whatever the network's state.
    if (!m_configuration.waitsForConnectivity || QHostAddress(url.host()).isLoopback())
        co_return true;
    co_return co_await NetworkReachability::waitUntilReachable(m_configuration.resourceTimeout);
}

QCoro::Task<ServiceSession::Response> ServiceSession::data(Request request)
{
    QElapsedTimer started;
    started.start();
    const QUrl url = request.request.url();
    if (!co_await waitForConnectivity(url))
        throw TransportError(QNetworkReply::TimeoutError);

    // Qt's HTTP/2 takes in a stream's data and reopens its window however little of it has been read, so
    // the bound on unread data below holds over HTTP/1.1 only.
    request.request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.request.setAttribute(QNetworkRequest::Http2DirectAttribute, false);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        m_manager->sendCustomRequest(request.request, request.method, request.body));

    // Both limits are ours rather than Qt's transfer time-out, so that a time-out is told apart from
    // a cancellation.
    auto timedOut = std::make_shared<bool>(false);
    auto expire = [timedOut, target = reply.get()] {
        *timedOut = true;
        QMetaObject::invokeMethod(target, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto *idle = new QTimer(reply.get());
    idle->setSingleShot(true);
    idle->setInterval(std::min(request.timeout, m_configuration.requestTimeout));
    QObject::connect(idle, &QTimer::timeout, reply.get(), expire);
    auto restart = [idle] { idle->start(); };
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, idle, restart);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, idle, restart);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, idle, restart);
    idle->start();

    auto *whole = new QTimer(reply.get());
    whole->setSingleShot(true);
    const auto left = m_configuration.resourceTimeout - std::chrono::milliseconds(started.elapsed());
    whole->setInterval(std::max(left, std::chrono::milliseconds(0)));
    QObject::connect(whole, &QTimer::timeout, reply.get(), expire);
    whole->start();

    // The body is read and counted as it arrives, and refused as soon as its declared or received length
    // passes the limit. Qt must not buffer far ahead of us either: unbounded, its network thread reads on
    // at full speed while this thread is busy, and it tells of the data only once this thread has caught
    // up with it, so that no check here runs while the answer grows.
    auto body = std::make_shared<QByteArray>();
    auto oversized = std::make_shared<bool>(false);
    auto take = [body, oversized, target = reply.get()] {
        if (*oversized || !target->isOpen())
            return;
        const qint64 declared = target->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        while (declared <= maximumAnswerSize && body->size() <= maximumAnswerSize && target->bytesAvailable() > 0) {
            const qsizetype before = body->size();
            const qint64 step = std::min(unreadLimit, maximumAnswerSize + 1 - before);
            body->resize(before + step);
            const qint64 read = target->read(body->data() + before, step);
            body->resize(before + std::max<qint64>(read, 0));
            if (read <= 0)
                break;
        }
        if (declared <= maximumAnswerSize && body->size() <= maximumAnswerSize)
            return;
        *oversized = true;
        body->clear();
        body->squeeze();
        QMetaObject::invokeMethod(target, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), take);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);
    reply->setReadBufferSize(unreadLimit);
    // Qt starts a request that has a body (here every one, if an empty one), and the request a redirect
    // leads to, from the event loop; a bound set before then never reaches the network thread. Set again
    // behind each start, it reaches it before any answer can.
    const auto bound = [target = reply.get()] { target->setReadBufferSize(unreadLimit); };
    QMetaObject::invokeMethod(reply.get(), bound, Qt::QueuedConnection);
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(),
        [target = reply.get(), bound] { QMetaObject::invokeMethod(target, bound, Qt::QueuedConnection); });

    co_await reply.get();
    idle->stop();
    whole->stop();
    take();

    if (*timedOut)
        throw TransportError(QNetworkReply::TimeoutError);
    if (*oversized)
        throw TransportError(QNetworkReply::UnknownContentError);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (isTransportFailure(error) || (error != QNetworkReply::NoError && !status.isValid()))
        throw TransportError(error);
    co_return Response { status.isValid() ? status.toInt() : 0, std::move(*body) };
}

QCoro::Task<ServiceSession::Response> ServiceSession::uploadFile(Request request, QString filePath)
{
    QElapsedTimer started;
    started.start();
    const QUrl url = request.request.url();
    if (!co_await waitForConnectivity(url))
        throw TransportError(QNetworkReply::TimeoutError);

    FileTransfer::Headers headers;
    for (const QByteArray &name : request.request.rawHeaderList())
        headers.append({ name, request.request.rawHeader(name) });
    const auto left = m_configuration.resourceTimeout - std::chrono::milliseconds(started.elapsed());
    const FileTransfer::Limits limits { std::min(request.timeout, m_configuration.requestTimeout),
        std::max(left, std::chrono::milliseconds(0)) };
    const int status = co_await m_transfer->put(url, std::move(headers), std::move(filePath), limits);
    co_return Response { status, {} };
}

} // namespace velmora
