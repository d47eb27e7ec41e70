#pragma once

#include "VelmoraCaptureCore/model/SourceKind.h"

#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// One finished offline mix: the mixed file (16 kHz mono), which sources went in or were left out, how
/// each was aligned and rate-corrected, and the bleed between them. Built by the mixer only.
struct MixResult
{
    static constexpr double sampleRate = 16000.0;

    /// A measured rate refused for drift correction; the mix used the file's own rate.
    struct RejectedRate
    {
        double measured = 0.0;
        double nominal = 0.0;

        friend bool operator==(const RejectedRate &, const RejectedRate &) = default;
    };

    /// How strongly the microphone and the system audio follow each other.
    struct Bleed
    {
        /// The highest Pearson correlation of the two 5 ms loudness envelopes over the lags tried.
        double correlation = 0.0;
        /// Seconds of audio that passed the activity gate.
        double gatedSeconds = 0.0;

        friend bool operator==(const Bleed &, const Bleed &) = default;
    };

    /// The mixed file at its final destination (never the staging path).
    QUrl url;
    int64_t frames = 0;
    /// Seconds: frames / 16000.
    double duration = 0.0;
    /// Sources mixed in, in track order.
    std::vector<SourceKind> contributed;
    /// Sources left out (file missing, unreadable or empty), in track order.
    std::vector<SourceKind> skipped;
    /// Seconds of leading silence per contributed source.
    std::map<SourceKind, double> alignmentOffsets;
    /// Hz, per source with at least 5.0 s of active capture, used or not.
    std::map<SourceKind, double> measuredRates;
    std::optional<std::map<SourceKind, RejectedRate>> rejectedRates;
    /// Seconds; offsets above the limit that were refused.
    std::optional<std::map<SourceKind, double>> rejectedOffsets;
    std::optional<int64_t> shortReads;
    /// Absent when fewer than two sources were mixed or too little audio was active to compare.
    std::optional<Bleed> bleed;

    /// Throws RecordingEncodingError when a number is not finite.
    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    /// Throws RecordingDecodingError.
    static MixResult fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const MixResult &, const MixResult &) = default;
};

} // namespace velmora
