/*
 * Encodes and decodes a mix result as a JSON object through RecordingCoding. toJSON always writes
 * the required fields and writes optional ones only when set, checking each double at its own
 * coding path. fromJSON reads the same keys back: it throws for a missing required key and accepts
 * absent optional ones. The local helpers handle the nested rejected-rate and bleed objects and
 * the maps keyed by source kind.
 */
#include "VelmoraCaptureCore/model/MixResult.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

namespace velmora {

using Coding = RecordingCoding;
using json = nlohmann::json;

namespace {

// A rejected rate must be an object with both "measured" and "nominal", and either one missing
// throws.
MixResult::RejectedRate readRejectedRate(const json &value, const std::string &path)
{
    Coding::requireObject(value, path);
    return { Coding::required(value, "measured", path, &Coding::readNumber),
        Coding::required(value, "nominal", path, &Coding::readNumber) };
}

// Bleed follows the same rule: "correlation" and "gatedSeconds" are both required.
MixResult::Bleed readBleed(const json &value, const std::string &path)
{
    Coding::requireObject(value, path);
    return { Coding::required(value, "correlation", path, &Coding::readNumber),
        Coding::required(value, "gatedSeconds", path, &Coding::readNumber) };
}

// Shared by the offset maps and the measured rates: any map of numbers keyed by source kind.
std::map<SourceKind, double> readSecondsMap(const json &value, const std::string &path)
{
    return Coding::readSourceKindMap(value, path, &Coding::readNumber);
}

std::map<SourceKind, MixResult::RejectedRate> readRejectedRates(const json &value, const std::string &path)
{
    return Coding::readSourceKindMap(value, path, &readRejectedRate);
}

json writeNumbers(const std::map<SourceKind, double> &map, const std::string &path)
{
    return Coding::writeSourceKindMap(map, path, &Coding::writeNumber);
}

} // namespace

json MixResult::toJSON(const std::string &codingPath) const
{
    json result = json::object();
    result["url"] = Coding::writeURL(url);
    // Frames is an integer and is written as it is, with no finiteness check.
    result["frames"] = frames;
    result["duration"] = Coding::writeNumber(duration, Coding::path(codingPath, "duration"));
    result["contributed"] = Coding::writeSourceKinds(contributed);
    result["skipped"] = Coding::writeSourceKinds(skipped);
    result["alignmentOffsets"] = writeNumbers(alignmentOffsets, Coding::path(codingPath, "alignmentOffsets"));
    result["measuredRates"] = writeNumbers(measuredRates, Coding::path(codingPath, "measuredRates"));
    if (rejectedRates)
        result["rejectedRates"] = Coding::writeSourceKindMap(*rejectedRates, Coding::path(codingPath, "rejectedRates"),
            [](const RejectedRate &rate, const std::string &path) {
                // Each number's path is built under the path the map writer passes for the entry,
                // so a non-finite nominal rate is reported at that entry's "nominal".
                return json { { "measured", Coding::writeNumber(rate.measured, Coding::path(path, "measured")) },
                    { "nominal", Coding::writeNumber(rate.nominal, Coding::path(path, "nominal")) } };
            });
    if (rejectedOffsets)
        result["rejectedOffsets"] = writeNumbers(*rejectedOffsets, Coding::path(codingPath, "rejectedOffsets"));
    if (shortReads)
        result["shortReads"] = *shortReads;
    if (bleed) {
        // Nested path, so a non-finite correlation is reported at bleed's "correlation".
        const std::string path = Coding::path(codingPath, "bleed");
        result["bleed"]
            = json { { "correlation", Coding::writeNumber(bleed->correlation, Coding::path(path, "correlation")) },
                  { "gatedSeconds", Coding::writeNumber(bleed->gatedSeconds, Coding::path(path, "gatedSeconds")) } };
    }
    return result;
}

MixResult MixResult::fromJSON(const json &value, const std::string &codingPath)
{
    Coding::requireObject(value, codingPath);
    MixResult result;
    result.url = Coding::required(value, "url", codingPath, &Coding::readURL);
    result.frames = Coding::required(value, "frames", codingPath, &Coding::readInt64);
    result.duration = Coding::required(value, "duration", codingPath, &Coding::readNumber);
    result.contributed = Coding::required(value, "contributed", codingPath, &Coding::readSourceKinds);
    result.skipped = Coding::required(value, "skipped", codingPath, &Coding::readSourceKinds);
    result.alignmentOffsets = Coding::required(value, "alignmentOffsets", codingPath, &readSecondsMap);
    result.measuredRates = Coding::required(value, "measuredRates", codingPath, &readSecondsMap);
    // The four optional fields that toJSON omits when unset may be absent here.
    result.rejectedRates = Coding::optional(value, "rejectedRates", codingPath, &readRejectedRates);
    result.rejectedOffsets = Coding::optional(value, "rejectedOffsets", codingPath, &readSecondsMap);
    result.shortReads = Coding::optional(value, "shortReads", codingPath, &Coding::readInt64);
    result.bleed = Coding::optional(value, "bleed", codingPath, &readBleed);
    return result;
}

} // namespace velmora
