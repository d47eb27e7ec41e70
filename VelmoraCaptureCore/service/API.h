#pragma once

#include "VelmoraCaptureCore/service/DecodingError.h"
#include "VelmoraCaptureCore/service/EncodingError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace velmora {

struct CaptureQuality;

/// The service's wire bodies. Field names are the JSON keys. Requests encode with encode(), which throws
/// EncodingError for a number that is not finite or a time that is not valid; answers decode with
/// decode(), which throws DecodingError when a required key is missing or null or a value has the wrong
/// JSON type. Optional keys are omitted when absent and read as absent when missing or null; keys a
/// body does not list are ignored.
namespace API {

/// POST "auth/login".
struct LoginRequest
{
    QString email_or_username;
    QString password;

    QByteArray encode() const;
};

/// The answer of POST "auth/login".
struct LoginResponse
{
    /// What the answer means, judged in this order: a code challenge needs "mfa_required" true and an
    /// "mfa_token"; a grant needs both tokens; anything else is not understood.
    enum class Meaning { challenge, grant, unrecognised };

    std::optional<QString> access_token;
    std::optional<QString> refresh_token;
    std::optional<bool> mfa_required;
    std::optional<QString> mfa_token;
    std::optional<QStringList> methods;

    Meaning meaning() const;

    static LoginResponse decode(const QByteArray &data);
};

/// POST "auth/login/mfa-verify".
struct MfaVerifyRequest
{
    QString mfa_token;
    QString code;

    QByteArray encode() const;
};

/// The answer of POST "auth/login/mfa-verify" and of POST "auth/refresh".
struct TokenPair
{
    QString access_token;
    QString refresh_token;

    static TokenPair decode(const QByteArray &data);
};

/// POST "auth/refresh".
struct RefreshRequest
{
    QString refresh_token;

    QByteArray encode() const;
};

struct UsageSummary
{
    double hours_used = 0;
    double hours_limit = 0;

    bool operator==(const UsageSummary &) const = default;
};

/// The account's subscription; also the account status's model value.
struct SubscriptionSummary
{
    bool has_subscription = false;
    std::optional<QString> plan;
    std::optional<UsageSummary> usage;

    bool operator==(const SubscriptionSummary &) const = default;
};

/// The answer of GET "auth/me".
struct UserProfile
{
    std::optional<SubscriptionSummary> subscription;
    std::optional<bool> is_superuser;

    static UserProfile decode(const QByteArray &data);
};

/// POST "recordings/upload-url".
struct SignedUrlRequest
{
    QString fileName;
    QString contentType = QStringLiteral("audio/wav");

    QByteArray encode() const;
};

/// The answer of POST "recordings/upload-url".
struct SignedUrlResponse
{
    using Headers = QList<std::pair<QString, QString>>;

    QString uploadUrl;
    QString storagePath;
    /// In the order the service wrote them.
    std::optional<Headers> requiredHeaders;

    static SignedUrlResponse decode(const QByteArray &data);
};

/// How an upload went, sent inside the registration.
struct UploadTiming
{
    int64_t step1_duration_ms = 0;
    int64_t step2_duration_ms = 0;
    int64_t total_upload_ms = 0;
    int64_t retry_count = 0;
    int64_t bytes_transferred = 0;
    QDateTime transfer_start;
    QDateTime transfer_end;
    QString upload_path = QStringLiteral("direct");

    /// Whole milliseconds, the remainder dropped: 1.9999 s gives 1999.
    static int64_t milliseconds(std::chrono::nanoseconds duration);
};

/// The wire form of a capture-quality verdict; sources are named by SourceKind raw values.
struct CaptureQuality
{
    QString verdict;
    QStringList reasons;
    QStringList silent_sources;
    QStringList skipped_sources;
    double visit_duration = 0;
    std::optional<double> mixed_duration;
    std::map<QString, int64_t> dropped_samples;
    std::map<QString, double> measured_rates;
    std::optional<double> slept_seconds;

    CaptureQuality() = default;
    /// The wire form of the model's verdict: each source kind replaced by its raw value, order and
    /// repetitions kept; absent figures stay absent.
    explicit CaptureQuality(const velmora::CaptureQuality &model);
};

/// POST "recordings/from-storage": registers an uploaded file.
struct CreateRecordingRequest
{
    QString storage_path;
    QString idempotency_key;
    QString name;
    bool dictation = false;
    double duration = 0;
    QDateTime recorded_at;
    QString content_type = QStringLiteral("audio/wav");
    QString upload_source = QStringLiteral("macos");
    std::optional<QString> app_build;
    std::optional<UploadTiming> upload_timing;
    std::optional<CaptureQuality> capture_quality;
    std::optional<QStringList> note_template_ids;

    QByteArray encode() const;
};

/// The answer of POST "recordings/from-storage".
struct RecordingResponse
{
    QString id;

    static RecordingResponse decode(const QByteArray &data);
};

struct ProcessingProgress
{
    std::optional<QString> current;

    bool operator==(const ProcessingProgress &) const = default;
};

/// The verdict as the service stored it.
struct CaptureQualityReport
{
    std::optional<QString> verdict;
    std::optional<QStringList> reasons;

    bool operator==(const CaptureQualityReport &) const = default;
};

/// Read leniently: a "capture_quality" that does not read is dropped, not a failure.
struct ProcessingMetadata
{
    std::optional<CaptureQualityReport> capture_quality;

    bool operator==(const ProcessingMetadata &) const = default;
};

/// One recording as the service lists it.
struct RecordingSummary
{
    QString id;
    std::optional<QString> name;
    /// ISO 8601 as the service writes it.
    std::optional<QString> recorded_at;
    std::optional<double> duration;
    QString status;
    int64_t notes_count = 0;
    std::optional<ProcessingProgress> processing_progress;
    std::optional<ProcessingMetadata> processing_metadata;

    bool operator==(const RecordingSummary &) const = default;
};

/// The answer of GET "recordings". One summary that does not read fails the whole list.
struct RecordingListResponse
{
    QList<RecordingSummary> recordings;

    static RecordingListResponse decode(const QByteArray &data);
};

/// The ordinary error answer.
struct ErrorBody
{
    std::optional<QString> detail;
    std::optional<QString> error_code;

    static ErrorBody decode(const QByteArray &data);
};

/// The detail text of a failed answer, from the JSON error bodies only: an ordinary body's "detail"
/// (absent or not), else the first three validation failures joined by "; " (an empty list gives an
/// empty text), else none.
std::optional<QString> errorDetail(const QByteArray &body);

} // namespace API
} // namespace velmora
