/*
 * Implements Recording's state names and JSON form, queries over its source tracks, the pause
 * steps and the whole recording's JSON form, plus account ownership by hash. Pause time comes from
 * the PauseLedger: openPause and closePause change it, and pausedSeconds adds an open pause,
 * measured to endedAt or the current time, to the closed total. fromJSON reads each field in turn
 * through RecordingCoding readers, so the first bad field throws and no partial recording is
 * returned.
 */
#include "VelmoraCaptureCore/model/Recording.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velmora {

using Coding = RecordingCoding;
using json = nlohmann::json;

namespace {

// caseNamed searches only this list, so a Case missing here can be written but never read back.
constexpr std::array allCases { Recording::State::Case::capturing, Recording::State::Case::mixing,
    Recording::State::Case::awaitingUpload, Recording::State::Case::uploaded, Recording::State::Case::needsAttention };

// Seconds from `from` to `to`, or 0 when that is negative, not a number or infinite.
double nonNegativeSeconds(Date from, Date to)
{
    // Example: from 100 s to 90 s gives −10, which is returned as 0.
    const double seconds = to.secondsSince(from);
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

} // namespace

QString Recording::State::caseName(Case c)
{
    switch (c) {
    case Case::capturing:
        return QStringLiteral("capturing");
    case Case::mixing:
        return QStringLiteral("mixing");
    case Case::awaitingUpload:
        return QStringLiteral("awaitingUpload");
    case Case::uploaded:
        return QStringLiteral("uploaded");
    case Case::needsAttention:
        return QStringLiteral("needsAttention");
    }
    // Reached only for a value outside the enumerators; the empty name matches no entry in
    // allCases.
    return {};
}

std::optional<Recording::State::Case> Recording::State::caseNamed(QStringView name)
{
    for (Case c : allCases)
        if (name == caseName(c))
            return c;
    return std::nullopt;
}

json Recording::State::toJSON() const
{
    // Cases without a payload are written with an empty inner object, e.g. {"mixing": {}}.
    json inner = json::object();
    if (m_case == Case::uploaded)
        inner["recordingID"] = Coding::writeString(m_payload);
    else if (m_case == Case::needsAttention)
        inner["reason"] = Coding::writeString(m_payload);
    json object = json::object();
    object[caseName(m_case).toStdString()] = std::move(inner);
    return object;
}

Recording::State Recording::State::fromJSON(const json &value, const std::string &codingPath)
{
    Coding::requireObject(value, codingPath);
    // Keys that name no case are ignored, so a later case name stays readable by counting only known ones.
    std::optional<Case> found;
    // The matching key is kept so that the inner object and its path use exactly that member.
    std::string foundKey;
    int count = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (const auto c = caseNamed(QString::fromStdString(it.key()))) {
            found = c;
            foundKey = it.key();
            ++count;
        }
    }
    // Both {} and {"mixing": {}, "uploaded": {…}} fail here, with counts 0 and 2.
    if (count != 1)
        throw RecordingDecodingError(
            RecordingDecodingError::Kind::typeMismatch, codingPath, "Invalid number of keys found, expected one.");

    const std::string innerPath = Coding::path(codingPath, foundKey);
    const json &inner = value.at(foundKey);
    // The inner value must be an object even for cases that carry nothing; its other members are
    // not checked.
    Coding::requireObject(inner, innerPath);
    switch (*found) {
    case Case::uploaded:
        return uploaded(Coding::required(inner, "recordingID", innerPath, &Coding::readString));
    case Case::needsAttention:
        return needsAttention(Coding::required(inner, "reason", innerPath, &Coding::readString));
    case Case::capturing:
    case Case::mixing:
    case Case::awaitingUpload:
        break;
    }
    return State(*found, {});
}

std::vector<SourceKind> Recording::silentSources() const
{
    std::vector<SourceKind> kinds;
    // Only stopped tracks (with an outcome) can be silent; a track without one is listed by
    // unfinishedSources instead, so no track is in both lists.
    for (const SourceTrack &track : sources)
        if (track.outcome && track.outcome->framesWritten == 0)
            kinds.push_back(track.kind);
    return kinds;
}

std::vector<SourceKind> Recording::unfinishedSources() const
{
    std::vector<SourceKind> kinds;
    for (const SourceTrack &track : sources)
        if (!track.outcome)
            kinds.push_back(track.kind);
    return kinds;
}

bool Recording::isPaused() const
{
    // No ledger means the recording was never paused.
    return pauses && pauses->pausedAt;
}

double Recording::pausedSeconds() const
{
    // The clock is read only when an open pause runs up to now.
    if (isPaused() && !endedAt)
        return pausedSeconds(Date::now());
    // Without an open pause the date passed is never read; with endedAt set, the open pause is
    // measured to endedAt.
    return pausedSeconds(endedAt.value_or(Date()));
}

double Recording::pausedSeconds(Date now) const
{
    if (!pauses)
        return 0.0;
    // Example: closedSeconds 30 and a pause opened 100 s before the end give 130.
    double seconds = pauses->closedSeconds;
    if (pauses->pausedAt)
        seconds += nonNegativeSeconds(*pauses->pausedAt, endedAt.value_or(now));
    // A corrupt ledger must not turn every duration derived from it into a value that cannot be saved.
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

void Recording::openPause(Date at)
{
    // The copy is stored only at the end; a second call during an open pause returns before count
    // changes, so count counts pauses opened, not calls.
    PauseLedger ledger = pauses.value_or(PauseLedger {});
    if (ledger.pausedAt)
        return;
    ledger.pausedAt = at;
    // count stops at the int64_t maximum instead of overflowing.
    if (ledger.count < std::numeric_limits<int64_t>::max())
        ledger.count += 1;
    pauses = ledger;
}

void Recording::closePause(Date at)
{
    if (!pauses || !pauses->pausedAt)
        return;
    // Example: closedSeconds 30, pausedAt at 100 s, at 160 s gives 90; an `at` before pausedAt
    // adds 0.
    const double closed = pauses->closedSeconds + nonNegativeSeconds(*pauses->pausedAt, at);
    // Adding two finite values can overflow to infinity; min brings that back to the largest
    // double, which writeNumber accepts.
    pauses->closedSeconds = std::min(closed, std::numeric_limits<double>::max()); // stays savable
    pauses->pausedAt.reset();
}

std::vector<QUrl> Recording::audioFiles() const
{
    std::vector<QUrl> files;
    // One more slot for the mixed file.
    files.reserve(sources.size() + 1);
    for (const SourceTrack &track : sources)
        files.push_back(track.url);
    if (mixed)
        files.push_back(mixed->url);
    return files;
}

json Recording::toJSON(const std::string &codingPath) const
{
    // Child paths let an encoding error name the field that held the bad number.
    const auto at = [&](std::string_view key) { return Coding::path(codingPath, key); };
    json result = json::object();
    result["id"] = Coding::writeUUID(id);
    result["startedAt"] = Coding::writeDate(startedAt, at("startedAt"));
    if (endedAt)
        result["endedAt"] = Coding::writeDate(*endedAt, at("endedAt"));
    if (label)
        result["label"] = Coding::writeString(*label);
    json tracks = json::array();
    // Each track gets its own indexed path under "sources".
    for (std::size_t i = 0; i < sources.size(); ++i)
        tracks.push_back(sources[i].toJSON(Coding::path(at("sources"), i)));
    result["sources"] = std::move(tracks);
    if (mixed)
        result["mixed"] = mixed->toJSON(at("mixed"));
    // State is written without a path: its form holds no numbers.
    result["state"] = state.toJSON();
    if (quality)
        result["quality"] = quality->toJSON(at("quality"));
    if (lastDeliveryError)
        result["lastDeliveryError"] = Coding::writeString(*lastDeliveryError);
    result["deliveryAttempts"] = deliveryAttempts;
    if (startMode)
        result["startMode"] = toString(*startMode).toStdString();
    if (pauses)
        result["pauses"] = pauses->toJSON(at("pauses"));
    if (slept)
        result["slept"] = slept->toJSON(at("slept"));
    if (account)
        result["account"] = Coding::writeString(*account);
    return result;
}

namespace {

CaptureMode readCaptureMode(const json &value, const std::string &path)
{
    const QString text = Coding::readString(value, path);
    if (const auto mode = captureModeFromString(text))
        return *mode;
    throw RecordingDecodingError(
        RecordingDecodingError::Kind::dataCorrupted, path, "\"" + text.toStdString() + "\" is not a capture mode.");
}

std::vector<SourceTrack> readTracks(const json &value, const std::string &path)
{
    // Wraps the array read in the same value-and-path shape as the other readers.
    return Coding::readArray(value, path, &SourceTrack::fromJSON);
}

} // namespace

Recording Recording::fromJSON(const json &value, const std::string &codingPath)
{
    Coding::requireObject(value, codingPath);
    Recording recording;
    recording.id = Coding::required(value, "id", codingPath, &Coding::readUUID);
    recording.startedAt = Coding::required(value, "startedAt", codingPath, &Coding::readDate);
    recording.endedAt = Coding::optional(value, "endedAt", codingPath, &Coding::readDate);
    recording.label = Coding::optional(value, "label", codingPath, &Coding::readString);
    recording.sources = Coding::required(value, "sources", codingPath, &readTracks);
    recording.mixed = Coding::optional(value, "mixed", codingPath, &MixResult::fromJSON);
    // A missing state key fails even though State defaults to capturing.
    recording.state = Coding::required(value, "state", codingPath, &State::fromJSON);
    recording.quality = Coding::optional(value, "quality", codingPath, &CaptureQuality::fromJSON);
    recording.lastDeliveryError = Coding::optional(value, "lastDeliveryError", codingPath, &Coding::readString);
    // Required on reading although the struct gives it a default.
    recording.deliveryAttempts = Coding::required(value, "deliveryAttempts", codingPath, &Coding::readInt64);
    recording.startMode = Coding::optional(value, "startMode", codingPath, &readCaptureMode);
    recording.pauses = Coding::optional(value, "pauses", codingPath, &PauseLedger::fromJSON);
    recording.slept = Coding::optional(value, "slept", codingPath, &SleepLedger::fromJSON);
    recording.account = Coding::optional(value, "account", codingPath, &Coding::readString);
    return recording;
}

QString Recording::accountHash(const QString &accountName)
{
    // Normalised first, so "  Name " and "name" give the same hash.
    const QByteArray name = accountName.trimmed().toCaseFolded().toUtf8();
    // toHex gives lower-case hex: 64 characters for SHA-256.
    return QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex());
}

bool Recording::belongsTo(const std::optional<QString> &accountName) const
{
    // A recording with an account fails when nobody is signed in; otherwise the hashes are
    // compared.
    return !account || (accountName && accountHash(*accountName) == *account);
}

} // namespace velmora
