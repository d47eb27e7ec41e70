#pragma once

#include "VelmoraCaptureCore/model/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace velmora {

/// What a source reported when its stream had started.
struct SourceStart
{
    Date wallClock;
    /// Hz, of the format the source captures in.
    double nominalSampleRate = 0.0;
    uint32_t channelCount = 0;

    /// Throws RecordingEncodingError when nominalSampleRate or the date is not finite.
    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    /// Throws RecordingDecodingError.
    static SourceStart fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const SourceStart &, const SourceStart &) = default;
};

} // namespace velmora
