#pragma once

#include <QString>

#include <exception>

namespace velmora {

/// The sentence a failure shows the user: an APIError's or a TransportError's message, another
/// exception's what() text.
QString errorDescription(const std::exception_ptr &error);

} // namespace velmora
