/*
 * Converts a pause ledger to and from its JSON object with RecordingCoding. pausedAt is written
 * only while a pause is open and is optional on reading, while closedSeconds and count are
 * required.
 */
#include "VelmoraCaptureCore/model/PauseLedger.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

namespace velmora {

using Coding = RecordingCoding;

nlohmann::json PauseLedger::toJSON(const std::string &codingPath) const
{
    nlohmann::json json = nlohmann::json::object();
    if (pausedAt)
        json["pausedAt"] = Coding::writeDate(*pausedAt, Coding::path(codingPath, "pausedAt"));
    // writeNumber throws RecordingEncodingError naming this path if closedSeconds is not finite;
    // count is an integer and is stored as it is.
    json["closedSeconds"] = Coding::writeNumber(closedSeconds, Coding::path(codingPath, "closedSeconds"));
    json["count"] = count;
    return json;
}

PauseLedger PauseLedger::fromJSON(const nlohmann::json &json, const std::string &codingPath)
{
    Coding::requireObject(json, codingPath);
    PauseLedger ledger;
    ledger.pausedAt = Coding::optional(json, "pausedAt", codingPath, &Coding::readDate);
    ledger.closedSeconds = Coding::required(json, "closedSeconds", codingPath, &Coding::readNumber);
    ledger.count = Coding::required(json, "count", codingPath, &Coding::readInt64);
    return ledger;
}

} // namespace velmora
