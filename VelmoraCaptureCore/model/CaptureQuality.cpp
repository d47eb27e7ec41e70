/*
 * Judges a finished recording and stores the judgment. assess gathers the sources the recording
 * reports as silent or the mix skipped, and turns each into a reason. Only when no source is
 * missing does it compare the visit's unpaused length with the mix's duration, and any reason
 * makes the verdict suspect. toJSON and fromJSON move every field through RecordingCoding, with a
 * coding path per key so that an error names the field.
 */
#include "VelmoraCaptureCore/model/CaptureQuality.h"

#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/model/RecordingCoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace velmora {

using Coding = RecordingCoding;
using json = nlohmann::json;

namespace {

QString missingReason(SourceKind kind)
{
    switch (kind) {
    case SourceKind::systemAudio:
        return QStringLiteral("no patient audio was captured");
    case SourceKind::microphone:
        return QStringLiteral("your microphone captured nothing");
    }
    return {};
}

// Seconds rounded to whole seconds, halves away from zero, as a plain decimal integer. A figure beyond
// what 64 bits hold comes only from a corrupt stored time; it is said in words rather than stopping.
QString wholeSecondsText(double seconds)
{
    // 9223372036854775808.0 is 2^63, one past the largest qint64. A rounded value at or beyond
    // either end is put into words instead of being cast.
    const double rounded = std::round(seconds);
    if (rounded >= 9223372036854775808.0)
        return QStringLiteral("more than %1").arg(std::numeric_limits<qint64>::max());
    if (rounded < -9223372036854775808.0)
        return QStringLiteral("less than %1").arg(std::numeric_limits<qint64>::min());
    return QString::number(qint64(rounded));
}

// The visit's length without its pauses, floored at 0 and kept finite so the verdict can always be saved.
double visitSeconds(const Recording &recording, Date now)
{
    // Example: started 10:00:00, ended 10:30:00 and paused 120 s gives 1800 − 120 = 1680 s.
    const double visit
        = recording.endedAt.value_or(now).secondsSince(recording.startedAt) - recording.pausedSeconds(now);
    // The negated comparison sends NaN to 0, along with zero and negative lengths.
    if (!(visit > 0.0))
        return 0.0;
    // Caps +infinity at the largest finite double.
    return std::min(visit, std::numeric_limits<double>::max());
}

} // namespace

CaptureQuality CaptureQuality::assess(const Recording &recording, double tolerance)
{
    return assess(recording, tolerance, Date::now());
}

CaptureQuality CaptureQuality::assess(const Recording &recording, double tolerance, Date now)
{
    const std::vector<SourceKind> skipped = recording.mixed ? recording.mixed->skipped : std::vector<SourceKind> {};
    const std::vector<SourceKind> silent = recording.silentSources();
    // The set merges a source that is both silent and skipped into one reason.
    std::set<SourceKind> missing(silent.begin(), silent.end());
    missing.insert(skipped.begin(), skipped.end());

    CaptureQuality quality;
    // Walking allSourceKinds rather than the set gives the reasons a fixed order, whatever the
    // order of the input lists.
    for (SourceKind kind : allSourceKinds)
        if (missing.count(kind))
            quality.reasons << missingReason(kind);

    const double visit = visitSeconds(recording, now);
    // Example: a visit of 1680 s, a mix of 1670 s and tolerance 2 give a gap of 10 and the reason
    // "the recording is 10 seconds shorter than the visit".
    if (quality.reasons.isEmpty() && recording.mixed) {
        const double gap = visit - recording.mixed->duration;
        // A gap equal to the tolerance, or one that is not a number, is no shortfall.
        if (gap > tolerance) {
            QString reason
                = QStringLiteral("the recording is %1 seconds shorter than the visit").arg(wholeSecondsText(gap));
            // With 300 s of sleep, the clause goes on " — the computer slept for 300 seconds
            // during it".
            if (recording.slept && recording.slept->closedSeconds > 0.0)
                reason += QStringLiteral(" — the computer slept for %1 seconds during it")
                              .arg(wholeSecondsText(recording.slept->closedSeconds));
            quality.reasons << reason;
        }
    }

    quality.verdict = quality.reasons.isEmpty() ? Verdict::clean : Verdict::suspect;
    quality.silentSources = silent;
    quality.skippedSources = skipped;
    quality.visitDuration = visit;
    if (recording.mixed) {
        quality.mixedDuration = recording.mixed->duration;
        quality.measuredRates = recording.mixed->measuredRates;
    }
    // Keyed by kind, so a later track of the same kind overwrites an earlier one.
    for (const SourceTrack &track : recording.sources)
        quality.droppedSamples[track.kind] = track.outcome ? track.outcome->droppedSamples : 0;
    // Set to 0 when there is no sleep record, so only decoded records can leave it absent.
    quality.sleptSeconds = recording.slept ? recording.slept->closedSeconds : 0.0;
    return quality;
}

QString CaptureQuality::toString(Verdict verdict)
{
    switch (verdict) {
    case Verdict::clean:
        return QStringLiteral("clean");
    case Verdict::suspect:
        return QStringLiteral("suspect");
    }
    return {};
}

std::optional<CaptureQuality::Verdict> CaptureQuality::verdictFromString(QStringView text)
{
    // Exact, case-sensitive match, so "Clean" gives nullopt.
    for (Verdict verdict : { Verdict::clean, Verdict::suspect })
        if (text == toString(verdict))
            return verdict;
    return std::nullopt;
}

json CaptureQuality::toJSON(const std::string &codingPath) const
{
    // Builds the child path of a key, so an encoding error names the failing field.
    const auto at = [&](std::string_view key) { return Coding::path(codingPath, key); };
    json result = json::object();
    result["verdict"] = toString(verdict).toStdString();
    json texts = json::array();
    for (const QString &reason : reasons)
        texts.push_back(Coding::writeString(reason));
    result["reasons"] = std::move(texts);
    result["silentSources"] = Coding::writeSourceKinds(silentSources);
    result["skippedSources"] = Coding::writeSourceKinds(skippedSources);
    result["visitDuration"] = Coding::writeNumber(visitDuration, at("visitDuration"));
    if (mixedDuration)
        result["mixedDuration"] = Coding::writeNumber(*mixedDuration, at("mixedDuration"));
    // Counts are integers and go out as plain JSON numbers, without the finiteness check that
    // doubles get.
    result["droppedSamples"] = Coding::writeSourceKindMap(
        droppedSamples, at("droppedSamples"), [](int64_t count, const std::string &) { return json(count); });
    result["measuredRates"] = Coding::writeSourceKindMap(measuredRates, at("measuredRates"), &Coding::writeNumber);
    if (sleptSeconds)
        result["sleptSeconds"] = Coding::writeNumber(*sleptSeconds, at("sleptSeconds"));
    return result;
}

namespace {

CaptureQuality::Verdict readVerdict(const json &value, const std::string &path)
{
    const QString text = Coding::readString(value, path);
    if (const auto verdict = CaptureQuality::verdictFromString(text))
        return *verdict;
    // Example: "dirty" throws dataCorrupted at this path and quotes the text.
    throw RecordingDecodingError(
        RecordingDecodingError::Kind::dataCorrupted, path, "\"" + text.toStdString() + "\" is not a verdict.");
}

QStringList readReasons(const json &value, const std::string &path)
{
    const std::vector<QString> texts = Coding::readArray(value, path, &Coding::readString);
    return QStringList(texts.begin(), texts.end());
}

std::map<SourceKind, int64_t> readCounts(const json &value, const std::string &path)
{
    return Coding::readSourceKindMap(value, path, &Coding::readInt64);
}

std::map<SourceKind, double> readRates(const json &value, const std::string &path)
{
    return Coding::readSourceKindMap(value, path, &Coding::readNumber);
}

} // namespace

CaptureQuality CaptureQuality::fromJSON(const json &value, const std::string &codingPath)
{
    Coding::requireObject(value, codingPath);
    CaptureQuality quality;
    // Reads the same keys toJSON writes. A required key that is missing or malformed throws, while
    // mixedDuration and sleptSeconds may be absent.
    quality.verdict = Coding::required(value, "verdict", codingPath, &readVerdict);
    quality.reasons = Coding::required(value, "reasons", codingPath, &readReasons);
    quality.silentSources = Coding::required(value, "silentSources", codingPath, &Coding::readSourceKinds);
    quality.skippedSources = Coding::required(value, "skippedSources", codingPath, &Coding::readSourceKinds);
    quality.visitDuration = Coding::required(value, "visitDuration", codingPath, &Coding::readNumber);
    quality.mixedDuration = Coding::optional(value, "mixedDuration", codingPath, &Coding::readNumber);
    quality.droppedSamples = Coding::required(value, "droppedSamples", codingPath, &readCounts);
    quality.measuredRates = Coding::required(value, "measuredRates", codingPath, &readRates);
    quality.sleptSeconds = Coding::optional(value, "sleptSeconds", codingPath, &Coding::readNumber);
    return quality;
}

} // namespace velmora
