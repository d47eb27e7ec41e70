#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace velmora {

/// The system sleeps that fell inside a recording's capture.
struct SleepLedger
{
    /// Total seconds the computer slept while the recording was capturing.
    double closedSeconds = 0.0;
    int64_t count = 0;

    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    static SleepLedger fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const SleepLedger &, const SleepLedger &) = default;
};

} // namespace velmora
