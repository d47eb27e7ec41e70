#pragma once

namespace velmora {

/// The desktop's bell, rung through the X server when there is one (what the toolkit's own beep does
/// there); nothing otherwise. GUI thread only.
class SystemBeep
{
public:
    SystemBeep() = delete;
    static void beep();
};

} // namespace velmora
