#pragma once

#include "VelmoraCaptureCore/model/SourceKind.h"
#include "VelmoraCaptureCore/model/SourceOutcome.h"
#include "VelmoraCaptureCore/model/SourceStart.h"

#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace velmora {

/// One source of a recording. Its identity is its kind: the tracks of one recording have distinct kinds.
struct SourceTrack
{
    /// Below this much active capture a source's rate is not measured.
    static constexpr double minimumSecondsForRate = 5.0;

    SourceKind kind = SourceKind::microphone;
    /// The source's WAV file in the recordings folder.
    QUrl url;
    SourceStart start;
    /// Absent until the source has been stopped.
    std::optional<SourceOutcome> outcome;

    /// Frames per second over the active capture; absent without an outcome, without frames, or with less
    /// than 5.0 s of active capture.
    std::optional<double> measuredSampleRate() const;

    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    static SourceTrack fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const SourceTrack &, const SourceTrack &) = default;
};

} // namespace velmora
