#pragma once

#include <utility>

namespace velmora {

/// Assigns value to field and calls notify only when the value differs, so that observers redraw only
/// on real changes: `assignIfChanged(m_state, state, [this] { emit stateChanged(); });`
template<typename T, typename U, typename Notify> bool assignIfChanged(T &field, U &&value, Notify &&notify)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    notify();
    return true;
}

} // namespace velmora
