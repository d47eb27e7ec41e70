/*
 * Turns the service's JSON answers into the API structs and the requests into JSON, all through
 * WireCoding helpers. Each decoder starts from parseObject, then reads each key as required or
 * optional with one reader per type; nested objects use the file-local readers, which take the
 * path of the value they read and extend it per key with W::path. Each encoder builds a json
 * object key by key and dumps it, writing optional fields only when present. errorDetail tries the
 * ordinary error body first and the validation body second.
 */
#include "VelmoraCaptureCore/service/API.h"

#include "VelmoraCaptureCore/model/CaptureQuality.h"
#include "VelmoraCaptureCore/service/FastAPIValidationBody.h"
#include "VelmoraCaptureCore/service/WireCoding.h"

namespace velmora::API {

namespace {

using json = WireCoding::json;
using W = WireCoding;

// An answer whose top level is not an object fails here, before any key is read; the empty path
// stands for the root.
json parseObject(const QByteArray &data)
{
    json root = W::parse(data);
    W::requireObject(root, {});
    return root;
}

// Both figures are required, so a usage object missing either one does not read.
UsageSummary readUsage(const json &value, const std::string &path)
{
    W::requireObject(value, path);
    return UsageSummary {
        W::required(value, "hours_used", path, &W::readNumber),
        W::required(value, "hours_limit", path, &W::readNumber),
    };
}

// Only has_subscription is required; plan and usage may be missing or null.
SubscriptionSummary readSubscription(const json &value, const std::string &path)
{
    W::requireObject(value, path);
    SubscriptionSummary summary;
    summary.has_subscription = W::required(value, "has_subscription", path, &W::readBool);
    summary.plan = W::optional(value, "plan", path, &W::readString);
    summary.usage = W::optional(value, "usage", path, readUsage);
    return summary;
}

// Each member of the object becomes one name and value pair, so the set of headers is whatever the
// service sent; a value that is not a string fails the whole set, and its path names the offending
// key.
SignedUrlResponse::Headers readHeaders(const json &value, const std::string &path)
{
    W::requireObject(value, path);
    SignedUrlResponse::Headers headers;
    for (auto it = value.begin(); it != value.end(); ++it)
        headers.append({ QString::fromStdString(it.key()), W::readString(it.value(), W::path(path, it.key())) });
    return headers;
}

ProcessingProgress readProgress(const json &value, const std::string &path)
{
    W::requireObject(value, path);
    return ProcessingProgress { W::optional(value, "current", path, &W::readString) };
}

// Both keys are optional, so an empty object reads as a report with neither verdict nor reasons.
CaptureQualityReport readQualityReport(const json &value, const std::string &path)
{
    W::requireObject(value, path);
    CaptureQualityReport report;
    report.verdict = W::optional(value, "verdict", path, &W::readString);
    report.reasons = W::optional(value, "reasons", path, &W::readStrings);
    return report;
}

ProcessingMetadata readMetadata(const json &value, const std::string &path)
{
    W::requireObject(value, path);
    ProcessingMetadata metadata;
    // A DecodingError from the report leaves capture_quality empty. The requireObject above is
    // outside the try, so processing_metadata that is not an object still fails the summary and
    // with it the list.
    try {
        metadata.capture_quality = W::optional(value, "capture_quality", path, readQualityReport);
    } catch (const DecodingError &) {
        // The service's stored verdict is advisory; a malformed one must not hide the recording.
    }
    return metadata;
}

// id, status and notes_count are required; every other key may be missing or null.
RecordingSummary readSummary(const json &value, const std::string &path)
{
    W::requireObject(value, path);
    RecordingSummary summary;
    summary.id = W::required(value, "id", path, &W::readString);
    summary.name = W::optional(value, "name", path, &W::readString);
    summary.recorded_at = W::optional(value, "recorded_at", path, &W::readString);
    summary.duration = W::optional(value, "duration", path, &W::readNumber);
    summary.status = W::required(value, "status", path, &W::readString);
    summary.notes_count = W::required(value, "notes_count", path, &W::readInteger);
    summary.processing_progress = W::optional(value, "processing_progress", path, readProgress);
    summary.processing_metadata = W::optional(value, "processing_metadata", path, readMetadata);
    return summary;
}

// Every timing field is always written. The two times go through writeTime with their own path, so
// an invalid QDateTime throws EncodingError naming transfer_start or transfer_end.
json writeTiming(const UploadTiming &timing, const std::string &path)
{
    json object = json::object();
    object["step1_duration_ms"] = timing.step1_duration_ms;
    object["step2_duration_ms"] = timing.step2_duration_ms;
    object["total_upload_ms"] = timing.total_upload_ms;
    object["retry_count"] = timing.retry_count;
    object["bytes_transferred"] = timing.bytes_transferred;
    object["transfer_start"] = W::writeTime(timing.transfer_start, W::path(path, "transfer_start"));
    object["transfer_end"] = W::writeTime(timing.transfer_end, W::path(path, "transfer_end"));
    object["upload_path"] = W::writeString(timing.upload_path);
    return object;
}

// verdict, reasons, both source lists, visit_duration and both maps are always written, an empty
// map as an empty object; mixed_duration and slept_seconds are written only when present. Each
// measured rate goes through writeNumber with a path under measured_rates and the source name, so
// a rate that is not finite throws and names its source.
json writeQuality(const CaptureQuality &quality, const std::string &path)
{
    json object = json::object();
    object["verdict"] = W::writeString(quality.verdict);
    object["reasons"] = W::writeStrings(quality.reasons);
    object["silent_sources"] = W::writeStrings(quality.silent_sources);
    object["skipped_sources"] = W::writeStrings(quality.skipped_sources);
    object["visit_duration"] = W::writeNumber(quality.visit_duration, W::path(path, "visit_duration"));
    if (quality.mixed_duration)
        object["mixed_duration"] = W::writeNumber(*quality.mixed_duration, W::path(path, "mixed_duration"));
    json dropped = json::object();
    for (const auto &[source, samples] : quality.dropped_samples)
        dropped[source.toStdString()] = samples;
    object["dropped_samples"] = dropped;
    json rates = json::object();
    for (const auto &[source, rate] : quality.measured_rates)
        rates[source.toStdString()]
            = W::writeNumber(rate, W::path(W::path(path, "measured_rates"), source.toStdString()));
    object["measured_rates"] = rates;
    if (quality.slept_seconds)
        object["slept_seconds"] = W::writeNumber(*quality.slept_seconds, W::path(path, "slept_seconds"));
    return object;
}

} // namespace

QByteArray LoginRequest::encode() const
{
    json object = json::object();
    object["email_or_username"] = W::writeString(email_or_username);
    object["password"] = W::writeString(password);
    return W::dump(object);
}

// The challenge test comes first, so an answer carrying mfa_required true, an mfa_token and both
// tokens is a challenge. A missing mfa_required counts as false: an answer with {"mfa_required":
// true} but no mfa_token, plus both tokens, is a grant; with neither token it is unrecognised.
LoginResponse::Meaning LoginResponse::meaning() const
{
    if (mfa_required.value_or(false) && mfa_token)
        return Meaning::challenge;
    if (access_token && refresh_token)
        return Meaning::grant;
    return Meaning::unrecognised;
}

// Every key is optional, so any JSON object decodes, even {}; whether the answer means anything is
// left to meaning().
LoginResponse LoginResponse::decode(const QByteArray &data)
{
    const json root = parseObject(data);
    LoginResponse response;
    response.access_token = W::optional(root, "access_token", {}, &W::readString);
    response.refresh_token = W::optional(root, "refresh_token", {}, &W::readString);
    response.mfa_required = W::optional(root, "mfa_required", {}, &W::readBool);
    response.mfa_token = W::optional(root, "mfa_token", {}, &W::readString);
    response.methods = W::optional(root, "methods", {}, &W::readStrings);
    return response;
}

QByteArray MfaVerifyRequest::encode() const
{
    json object = json::object();
    object["mfa_token"] = W::writeString(mfa_token);
    object["code"] = W::writeString(code);
    return W::dump(object);
}

// Both tokens are required, unlike in LoginResponse.
TokenPair TokenPair::decode(const QByteArray &data)
{
    const json root = parseObject(data);
    return TokenPair {
        W::required(root, "access_token", {}, &W::readString),
        W::required(root, "refresh_token", {}, &W::readString),
    };
}

QByteArray RefreshRequest::encode() const
{
    json object = json::object();
    object["refresh_token"] = W::writeString(refresh_token);
    return W::dump(object);
}

// Both keys are optional; a subscription that is present is read with readSubscription, so its
// has_subscription must be there.
UserProfile UserProfile::decode(const QByteArray &data)
{
    const json root = parseObject(data);
    UserProfile profile;
    profile.subscription = W::optional(root, "subscription", {}, readSubscription);
    profile.is_superuser = W::optional(root, "is_superuser", {}, &W::readBool);
    return profile;
}

QByteArray SignedUrlRequest::encode() const
{
    json object = json::object();
    object["fileName"] = W::writeString(fileName);
    object["contentType"] = W::writeString(contentType);
    return W::dump(object);
}

// uploadUrl and storagePath are required; requiredHeaders may be missing or null.
SignedUrlResponse SignedUrlResponse::decode(const QByteArray &data)
{
    const json root = parseObject(data);
    SignedUrlResponse response;
    response.uploadUrl = W::required(root, "uploadUrl", {}, &W::readString);
    response.storagePath = W::required(root, "storagePath", {}, &W::readString);
    response.requiredHeaders = W::optional(root, "requiredHeaders", {}, readHeaders);
    return response;
}

// duration_cast truncates toward zero, so a negative duration loses its fraction the same way:
// -1.5 ms gives -1.
int64_t UploadTiming::milliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// verdict becomes its string form; the figures are copied as they are, absent ones staying absent.
CaptureQuality::CaptureQuality(const velmora::CaptureQuality &model)
    : verdict(velmora::CaptureQuality::toString(model.verdict))
    , reasons(model.reasons)
    , visit_duration(model.visitDuration)
    , mixed_duration(model.mixedDuration)
    , slept_seconds(model.sleptSeconds)
{
    for (SourceKind kind : model.silentSources)
        silent_sources.append(toString(kind));
    for (SourceKind kind : model.skippedSources)
        skipped_sources.append(toString(kind));
    for (const auto &[kind, samples] : model.droppedSamples)
        dropped_samples[toString(kind)] = samples;
    for (const auto &[kind, rate] : model.measuredRates)
        measured_rates[toString(kind)] = rate;
}

// duration and recorded_at take their key as path, so an error names the top-level key; dictation
// is written as a JSON boolean. The four optional fields are omitted when absent rather than
// written as null.
QByteArray CreateRecordingRequest::encode() const
{
    json object = json::object();
    object["storage_path"] = W::writeString(storage_path);
    object["idempotency_key"] = W::writeString(idempotency_key);
    object["name"] = W::writeString(name);
    object["dictation"] = dictation;
    object["duration"] = W::writeNumber(duration, "duration");
    object["recorded_at"] = W::writeTime(recorded_at, "recorded_at");
    object["content_type"] = W::writeString(content_type);
    object["upload_source"] = W::writeString(upload_source);
    if (app_build)
        object["app_build"] = W::writeString(*app_build);
    if (upload_timing)
        object["upload_timing"] = writeTiming(*upload_timing, "upload_timing");
    if (capture_quality)
        object["capture_quality"] = writeQuality(*capture_quality, "capture_quality");
    if (note_template_ids)
        object["note_template_ids"] = W::writeStrings(*note_template_ids);
    return W::dump(object);
}

RecordingResponse RecordingResponse::decode(const QByteArray &data)
{
    const json root = parseObject(data);
    return RecordingResponse { W::required(root, "id", {}, &W::readString) };
}

// The lambda adapts readArray to the reader shape W::required expects; each element is read with
// readSummary.
RecordingListResponse RecordingListResponse::decode(const QByteArray &data)
{
    const json root = parseObject(data);
    return RecordingListResponse {
        W::required(root, "recordings", {},
            [](const json &value, const std::string &path) { return W::readArray(value, path, readSummary); }),
    };
}

ErrorBody ErrorBody::decode(const QByteArray &data)
{
    const json root = parseObject(data);
    ErrorBody body;
    body.detail = W::optional(root, "detail", {}, &W::readString);
    body.error_code = W::optional(root, "error_code", {}, &W::readString);
    return body;
}

// Order matters: ErrorBody reads any JSON object, so the second decode is reached only when the
// first throws, for example when "detail" is not a string. A body {"detail": [a, b, c, d]} fails
// the first decode, and the second joins the texts of a, b and c as "a; b; c". When both decodes
// throw DecodingError the result is none.
std::optional<QString> errorDetail(const QByteArray &body)
{
    try {
        return ErrorBody::decode(body).detail;
    } catch (const DecodingError &) {
    }
    try {
        const FastAPIValidationBody validation = FastAPIValidationBody::decode(body);
        QStringList texts;
        // QList::first(n) needs n no larger than the size, hence the min: two failures give two
        // texts, zero give an empty text.
        for (const auto &item : validation.detail.first(std::min<qsizetype>(3, validation.detail.size())))
            texts.append(item.text());
        return texts.join(QStringLiteral("; "));
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace velmora::API
