#pragma once

#include <QString>

namespace velmora {

/// Where one setup permission or choice stands: not asked yet, granted or done, asked but not confirmed
/// (the user may have to act in the desktop's settings), or refused.
enum class SetupStatus { pending, satisfied, waiting, denied };

/// The case name: "pending", "satisfied", "waiting", "denied".
QString caseName(SetupStatus status);

} // namespace velmora
