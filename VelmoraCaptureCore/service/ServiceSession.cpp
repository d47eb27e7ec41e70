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

    // The reply buffers the body until it ends. It is refused as soon as its declared or received
    // length passes the limit, and the read buffer's bound stops the network thread from reading far
    // past it before the abort is handled.
    auto oversized = std::make_shared<bool>(false);
    auto refuseIfOversized = [oversized, target = reply.get()] {
        const qint64 declared = target->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (*oversized || std::max(declared, target->bytesAvailable()) <= maximumAnswerSize)
            return;
        *oversized = true;
        QMetaObject::invokeMethod(target, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    reply->setReadBufferSize(maximumAnswerSize + 1);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), refuseIfOversized);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), refuseIfOversized);

    co_await reply.get();
    idle->stop();
    whole->stop();

    if (*timedOut)
        throw TransportError(QNetworkReply::TimeoutError);
    if (*oversized || reply->bytesAvailable() > maximumAnswerSize)
        throw TransportError(QNetworkReply::UnknownContentError);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (isTransportFailure(error) || (error != QNetworkReply::NoError && !status.isValid()))
        throw TransportError(error);
    co_return Response { status.isValid() ? status.toInt() : 0, reply->readAll() };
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
