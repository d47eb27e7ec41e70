#pragma once

namespace velmora {

/// The symbols the secondary screens put before a notice or a problem.
enum class ScreenSymbol {
    signIn, ///< an account silhouette
    offline, ///< no network
    warning, ///< a triangle with an exclamation mark
    failure, ///< a filled octagon with an exclamation mark
};

} // namespace velmora
