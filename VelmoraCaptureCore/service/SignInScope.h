#pragma once

#include <functional>

namespace velmora {

/// One sign-in, from its start to its end (a sign-out, another sign-in, even of the same account, or the
/// service ending the session): answers whether it is still the current one. What is sent for a sign-in is
/// sent only while it is. Callable from any thread, however long after the client is gone.
using SignInScope = std::function<bool()>;

} // namespace velmora
