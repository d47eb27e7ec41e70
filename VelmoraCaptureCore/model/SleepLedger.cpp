/*
 * Converts a SleepLedger to and from a JSON object keyed closedSeconds and count, passing each
 * field's coding path so that errors name where they arose.
 */
#include "VelmoraCaptureCore/model/SleepLedger.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

namespace velmora {

using Coding = RecordingCoding;

nlohmann::json SleepLedger::toJSON(const std::string &codingPath) const
{
    nlohmann::json json = nlohmann::json::object();
    // The checked writer refuses a non-finite total, which fails here with this key's path.
    json["closedSeconds"] = Coding::writeNumber(closedSeconds, Coding::path(codingPath, "closedSeconds"));
    json["count"] = count;
    return json;
}

SleepLedger SleepLedger::fromJSON(const nlohmann::json &json, const std::string &codingPath)
{
    Coding::requireObject(json, codingPath);
    SleepLedger ledger;
    ledger.closedSeconds = Coding::required(json, "closedSeconds", codingPath, &Coding::readNumber);
    ledger.count = Coding::required(json, "count", codingPath, &Coding::readInt64);
    return ledger;
}

} // namespace velmora
