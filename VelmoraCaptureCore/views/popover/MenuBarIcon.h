#pragma once

#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/service/API.h"

#include <QString>

#include <optional>

namespace velmora {

/// The tray icon's state; the numbers are what the status title takes.
enum class MenuBarIcon { idle = 0, recording = 1, attention = 2 };

/// Attention for a fault or a preflight problem; else recording while capturing (mixing is not
/// recording); else attention at the usage limit; else idle.
MenuBarIcon menuBarIconState(bool hasCaptureFault, bool hasPreflightProblems, Recorder::State::Case recorder,
    const std::optional<API::SubscriptionSummary> &effectiveSummary);

/// The account has used all the hours of a capped plan (the subscription flag is not looked at).
bool isAtUsageLimit(const std::optional<API::SubscriptionSummary> &effectiveSummary);

/// The freedesktop icon name tried first, and our own drawing.
QString menuBarIconThemeName(MenuBarIcon icon);
QString menuBarIconFallbackPath(MenuBarIcon icon);

} // namespace velmora
