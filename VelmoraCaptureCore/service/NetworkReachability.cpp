/*
 * Reads reachability from the network monitor's default backend and, when asked to wait, checks
 * again after every reachability change until the deadline passes.
 */
#include "VelmoraCaptureCore/service/NetworkReachability.h"

#include "Platform/NetworkMonitor.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

namespace velmora {

bool NetworkReachability::isReachable()
{
    QNetworkInformation *information = NetworkMonitor::defaultBackend();
    return !information || NetworkMonitor::isReachable(information->reachability());
}

QCoro::Task<bool> NetworkReachability::waitUntilReachable(std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!isReachable()) {
        // The wait is recomputed on each pass, so a change that leaves the network unreachable
        // waits only for the time still left.
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (left.count() <= 0)
            co_return false;
        co_await qCoro(NetworkMonitor::defaultBackend(), &QNetworkInformation::reachabilityChanged, left);
    }
    co_return true;
}

} // namespace velmora
