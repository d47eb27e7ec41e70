#include "VelmoraCaptureCore/service/NetworkReachability.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QNetworkInformation>

namespace velmora {

namespace {

QNetworkInformation *monitor()
{
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    return loaded ? QNetworkInformation::instance() : nullptr;
}

bool reachable(QNetworkInformation::Reachability reachability)
{
    // "Local" still reaches a service on this computer or the local network; only a certain
    // disconnection is worth waiting out.
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

} // namespace

bool NetworkReachability::isReachable()
{
    QNetworkInformation *information = monitor();
    return !information || reachable(information->reachability());
}

QCoro::Task<bool> NetworkReachability::waitUntilReachable(std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!isReachable()) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (left.count() <= 0)
            co_return false;
        co_await qCoro(monitor(), &QNetworkInformation::reachabilityChanged, left);
    }
    co_return true;
}

} // namespace velmora
