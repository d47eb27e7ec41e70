#pragma once

namespace velmora {

/// The call coordinator as the sign-in sees it: a sign-in may let a call already in progress be
/// prompted, and a sign-out clears whatever the coordinator knows and shows. GUI thread only.
class CallCoordinating
{
public:
    virtual ~CallCoordinating() = default;

    /// Offers a start prompt for a call that was already running while prompts were withheld.
    virtual void reevaluate() = 0;
    /// Withdraws every prompt and forgets the call state.
    virtual void reset() = 0;
};

} // namespace velmora
