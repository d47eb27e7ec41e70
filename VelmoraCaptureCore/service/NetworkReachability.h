#pragma once

#include <QCoroTask>

#include <chrono>

namespace velmora {

/// Waiting for the network, by the network monitor's backend and verdict: without a backend the
/// network counts as reachable. GUI thread only.
class NetworkReachability
{
public:
    static bool isReachable();
    /// Answers true once the network is reachable, false when timeout passed first.
    static QCoro::Task<bool> waitUntilReachable(std::chrono::milliseconds timeout);
};

} // namespace velmora
