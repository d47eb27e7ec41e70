/*
 * Computes a source's active capture time from its host-clock buffer times, and codes its outcome
 * as JSON. Required counters are written and read plainly. The optional fields, absent in older
 * records, are written only when set and read back as none when missing, so a round trip keeps
 * them absent.
 */
#include "VelmoraCaptureCore/model/SourceOutcome.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

#include "Platform/HostTime.h"

#include <cmath>

namespace velmora {

using Coding = RecordingCoding;

// Example: if the span between the two capture times converts to 12 s and paused is 2.5, the
// result is 9.5; a last time not after the first gives a span of 0 before the pause is taken off.
double SourceOutcome::activeSeconds() const
{
    // The length of the last buffer is not added: the span runs between the two capture times.
    double active
        = lastBufferHostTime > firstBufferHostTime ? HostTime::seconds(lastBufferHostTime - firstBufferHostTime) : 0.0;
    // Paused time longer than the span drives active below zero; the clamp below turns that into
    // 0.
    if (paused)
        active -= *paused;
    // Also turns a NaN or infinite result, such as one coming from the paused value, into 0.
    return std::isfinite(active) && active > 0.0 ? active : 0.0;
}

nlohmann::json SourceOutcome::toJSON(const std::string &codingPath) const
{
    nlohmann::json json = nlohmann::json::object();
    json["framesWritten"] = framesWritten;
    json["firstBufferHostTime"] = firstBufferHostTime;
    json["lastBufferHostTime"] = lastBufferHostTime;
    json["droppedSamples"] = droppedSamples;
    json["callbackCount"] = callbackCount;
    // Only paused passes the checked writer, as the one floating field; a non-finite value throws
    // there with its own path.
    if (paused)
        json["paused"] = Coding::writeNumber(*paused, Coding::path(codingPath, "paused"));
    if (pauseSpans)
        json["pauseSpans"] = *pauseSpans;
    if (lastBufferFrames)
        json["lastBufferFrames"] = *lastBufferFrames;
    return json;
}

SourceOutcome SourceOutcome::fromJSON(const nlohmann::json &json, const std::string &codingPath)
{
    Coding::requireObject(json, codingPath);
    SourceOutcome outcome;
    outcome.framesWritten = Coding::required(json, "framesWritten", codingPath, &Coding::readInt64);
    outcome.firstBufferHostTime = Coding::required(json, "firstBufferHostTime", codingPath, &Coding::readUInt64);
    outcome.lastBufferHostTime = Coding::required(json, "lastBufferHostTime", codingPath, &Coding::readUInt64);
    outcome.droppedSamples = Coding::required(json, "droppedSamples", codingPath, &Coding::readInt64);
    outcome.callbackCount = Coding::required(json, "callbackCount", codingPath, &Coding::readInt64);
    outcome.paused = Coding::optional(json, "paused", codingPath, &Coding::readNumber);
    outcome.pauseSpans = Coding::optional(json, "pauseSpans", codingPath, &Coding::readInt64);
    outcome.lastBufferFrames = Coding::optional(json, "lastBufferFrames", codingPath, &Coding::readInt64);
    return outcome;
}

} // namespace velmora
