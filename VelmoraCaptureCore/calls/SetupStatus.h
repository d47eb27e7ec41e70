#pragma once

namespace velmora {

/// The state of one permission or setting the first-run setup asks for.
enum class SetupStatus { pending, satisfied, waiting, denied };

} // namespace velmora
