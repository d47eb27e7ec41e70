/*
 * Codes a source's start report as a JSON object holding the wall-clock date, the nominal sample
 * rate and the channel count, all three read back as required.
 */
#include "VelmoraCaptureCore/model/SourceStart.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

namespace velmora {

using Coding = RecordingCoding;

nlohmann::json SourceStart::toJSON(const std::string &codingPath) const
{
    nlohmann::json json = nlohmann::json::object();
    // The date and the rate both go through checked writers, each given its own key's coding path,
    // so a non-finite one names where it was.
    json["wallClock"] = Coding::writeDate(wallClock, Coding::path(codingPath, "wallClock"));
    json["nominalSampleRate"] = Coding::writeNumber(nominalSampleRate, Coding::path(codingPath, "nominalSampleRate"));
    json["channelCount"] = channelCount;
    return json;
}

SourceStart SourceStart::fromJSON(const nlohmann::json &json, const std::string &codingPath)
{
    Coding::requireObject(json, codingPath);
    SourceStart start;
    start.wallClock = Coding::required(json, "wallClock", codingPath, &Coding::readDate);
    start.nominalSampleRate = Coding::required(json, "nominalSampleRate", codingPath, &Coding::readNumber);
    start.channelCount = Coding::required(json, "channelCount", codingPath, &Coding::readUInt32);
    return start;
}

} // namespace velmora
