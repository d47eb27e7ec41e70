#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

/// What a source delivered, built when it is stopped. Host times are host-clock ticks (HostTime).
struct SourceOutcome
{
    int64_t framesWritten = 0;
    uint64_t firstBufferHostTime = 0;
    uint64_t lastBufferHostTime = 0;
    /// Samples lost because the capture ring had no room.
    int64_t droppedSamples = 0;
    int64_t callbackCount = 0;
    /// Seconds during which the source was paused, on the host clock; absent in older records, read as none.
    std::optional<double> paused;
    std::optional<int64_t> pauseSpans;
    /// Frames of the last buffer, which the span from first to last capture time does not cover; absent
    /// in older records, read as none.
    std::optional<int64_t> lastBufferFrames;

    /// Seconds from the first buffer's capture time to the last one's, less the paused time; never
    /// negative, never infinite or not a number (those give 0).
    double activeSeconds() const;

    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    static SourceOutcome fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const SourceOutcome &, const SourceOutcome &) = default;
};

} // namespace velmora
