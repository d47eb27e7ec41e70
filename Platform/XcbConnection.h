#pragma once

#include <cstdlib>
#include <memory>

struct xcb_connection_t;

namespace velmora {

/// The application's own connection to the X server, and a holder for what xcb answers on it.
class XcbConnection
{
public:
    XcbConnection() = delete;

    /// Null when the application does not run on X11 (Wayland, offscreen).
    static xcb_connection_t *current();

    struct FreeReply
    {
        void operator()(void *reply) const { std::free(reply); }
    };
    /// A reply or an error from xcb: the caller's to free.
    template<typename T> using Reply = std::unique_ptr<T, FreeReply>;
};

} // namespace velmora
