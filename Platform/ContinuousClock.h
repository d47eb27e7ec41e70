#pragma once

#include "Platform/Async.h"

#include <QCoroTask>

#include <chrono>

namespace velmora {

/// Waits on the continuous clock (CLOCK_BOOTTIME), which keeps counting while the computer sleeps, so a
/// wait that a suspend outlasted ends at wake-up instead of starting over. Answers false when the token
/// was cancelled first. GUI thread only.
QCoro::Task<bool> sleepOnContinuousClock(std::chrono::nanoseconds duration, CancellationToken token = {});

} // namespace velmora
