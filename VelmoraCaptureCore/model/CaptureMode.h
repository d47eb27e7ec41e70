#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace velmora {

/// How a capture was started: a consultation records system audio and the microphone, a dictation the
/// microphone alone.
enum class CaptureMode { visit, dictation };

inline constexpr std::array<CaptureMode, 2> allCaptureModes { CaptureMode::visit, CaptureMode::dictation };

/// The raw value, "visit" or "dictation".
QString toString(CaptureMode mode);
/// The mode whose raw value is exactly text (case-sensitive).
std::optional<CaptureMode> captureModeFromString(QStringView text);

} // namespace velmora
