#pragma once

#include <QCoroTask>

#include <chrono>

namespace velmora {

/// Whether the network can be reached, as the system's network monitor (QNetworkInformation) tells it.
/// Without a monitor backend, or while the monitor cannot tell, the network counts as reachable. GUI
/// thread only.
class NetworkReachability
{
public:
    static bool isReachable();
    /// Answers true once the network is reachable, false when timeout passed first.
    static QCoro::Task<bool> waitUntilReachable(std::chrono::milliseconds timeout);
};

} // namespace velmora
