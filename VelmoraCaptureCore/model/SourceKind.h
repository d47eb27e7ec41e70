#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace velmora {

/// The capture source of a track: the computer's system audio output (the patient's side of a call) or
/// the clinician's microphone. Also the key of every per-source map; declaration order is the fixed
/// order in which per-source results are listed.
enum class SourceKind { systemAudio, microphone };

inline constexpr std::array<SourceKind, 2> allSourceKinds { SourceKind::systemAudio, SourceKind::microphone };

/// The raw value, "systemAudio" or "microphone", also the kind's form as a JSON object key.
QString toString(SourceKind kind);
/// The kind whose raw value is exactly text (case-sensitive).
std::optional<SourceKind> sourceKindFromString(QStringView text);

} // namespace velmora
