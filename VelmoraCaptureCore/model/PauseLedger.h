#pragma once

#include "VelmoraCaptureCore/model/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

/// A recording's pauses on the wall clock. Changed only through Recording::openPause and
/// Recording::closePause.
struct PauseLedger
{
    /// Start of the pause that is open now.
    std::optional<Date> pausedAt;
    /// Total seconds of the pauses already closed.
    double closedSeconds = 0.0;
    /// Pauses opened.
    int64_t count = 0;

    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    static PauseLedger fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const PauseLedger &, const PauseLedger &) = default;
};

} // namespace velmora
