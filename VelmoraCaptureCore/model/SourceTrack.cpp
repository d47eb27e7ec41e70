#include "VelmoraCaptureCore/model/SourceTrack.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

#include <algorithm>

namespace velmora {

using Coding = RecordingCoding;

std::optional<double> SourceTrack::measuredSampleRate() const
{
    if (!outcome || outcome->framesWritten <= 0)
        return std::nullopt;
    const double active = outcome->activeSeconds();
    if (active < minimumSecondsForRate)
        return std::nullopt;
    // The span ends where the last buffer begins: its frames would make every rate read high by as much,
    // and a large last buffer (a backlog handed on at the stop) moves a whole side's timing.
    const int64_t spanned = outcome->framesWritten
        - std::clamp<int64_t>(outcome->lastBufferFrames.value_or(0), 0, outcome->framesWritten - 1);
    return double(spanned) / active;
}

nlohmann::json SourceTrack::toJSON(const std::string &codingPath) const
{
    nlohmann::json json = nlohmann::json::object();
    json["kind"] = toString(kind).toStdString();
    json["url"] = Coding::writeURL(url);
    json["start"] = start.toJSON(Coding::path(codingPath, "start"));
    if (outcome)
        json["outcome"] = outcome->toJSON(Coding::path(codingPath, "outcome"));
    return json;
}

SourceTrack SourceTrack::fromJSON(const nlohmann::json &json, const std::string &codingPath)
{
    Coding::requireObject(json, codingPath);
    SourceTrack track;
    track.kind = Coding::required(json, "kind", codingPath, &Coding::readSourceKind);
    track.url = Coding::required(json, "url", codingPath, &Coding::readURL);
    track.start = Coding::required(json, "start", codingPath, &SourceStart::fromJSON);
    track.outcome = Coding::optional(json, "outcome", codingPath, &SourceOutcome::fromJSON);
    return track;
}

} // namespace velmora
