#pragma once

#include "VelmoraCaptureCore/model/Date.h"
#include "VelmoraCaptureCore/model/SourceKind.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct Recording;

/// The verdict on one finished capture, with the figures it was made from. Made once per successful mix
/// and never changed.
struct CaptureQuality
{
    enum class Verdict { clean, suspect };

    /// The tolerance both the recorder and recovery assess with: a shortfall up to 2 s is normal start and
    /// stop latency.
    static constexpr double defaultTolerance = 2.0;

    Verdict verdict = Verdict::clean;
    /// Lower-case clauses without a final full stop; other texts embed them in sentences.
    QStringList reasons;
    std::vector<SourceKind> silentSources;
    std::vector<SourceKind> skippedSources;
    /// Seconds from start to end (or to the assessment) less the paused time, floored at 0.
    double visitDuration = 0.0;
    /// Seconds; absent without a mix.
    std::optional<double> mixedDuration;
    /// One entry per source track; 0 for a track without an outcome.
    std::map<SourceKind, int64_t> droppedSamples;
    /// Hz, the mix's measured rates.
    std::map<SourceKind, double> measuredRates;
    /// Seconds the computer slept during the capture; always set by assess, absent in older records.
    std::optional<double> sleptSeconds;

    /// The verdict on recording, whose mix (if any) is already in mixed. A recording without an end time
    /// is measured up to now. Never fails.
    static CaptureQuality assess(const Recording &recording, double tolerance);
    /// As above, with now as the current time.
    static CaptureQuality assess(const Recording &recording, double tolerance, Date now);

    static QString toString(Verdict verdict);
    static std::optional<Verdict> verdictFromString(QStringView text);

    /// Throws RecordingEncodingError when a number is not finite.
    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    /// Throws RecordingDecodingError.
    static CaptureQuality fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const CaptureQuality &, const CaptureQuality &) = default;
};

} // namespace velmora
