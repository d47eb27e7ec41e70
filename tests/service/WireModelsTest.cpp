/*
 * Checks the service API's wire format in both directions. Request structs must encode to exact
 * JSON bodies. Answer structs must decode service bodies, or fail with a typed DecodingError that
 * names where the fault is. Each test builds a body, runs encode() or a static decode(), and
 * compares the result against nlohmann::json values parsed from literal goldens, so key order and
 * whitespace never matter. Helpers in the anonymous namespace supply one fixed UTC instant, a
 * sample registration with upload timing and a suspect quality report. Tests copy and mutate
 * these, so no state carries between tests.
 */
#include "VelmoraCaptureCore/model/CaptureQuality.h"
#include "VelmoraCaptureCore/service/API.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>
#include <string>

using namespace velmora;
using namespace velmora::API;
using json = nlohmann::json;

namespace {

// Turns encoded bytes into a json value so tests compare structure rather than text. json::parse
// throws on malformed output, which fails the calling test.
json parsed(const QByteArray &encoded)
{
    return json::parse(encoded.toStdString());
}

// Collects an object's top-level keys into a sorted set, so a test can assert exactly which keys
// exist without caring about their values.
std::set<std::string> keysOf(const json &object)
{
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.insert(it.key());
    return keys;
}

QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

// Sets the process's local time zone for one test and puts the old one back.
class LocalTimeZone
{
public:
    // Saves any existing TZ value before overwriting it. The destructor can then tell "was unset"
    // apart from "was set" and restore exactly that.
    explicit LocalTimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library re-read TZ. Without it, local-time conversions could keep
        // using the old zone.
        tzset();
    }
    ~LocalTimeZone()
    {
        // An absent TZ is removed again rather than set to an empty string. An empty TZ could
        // select a different zone than "unset" does.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set on entry.
    std::optional<std::string> m_old;
};

// Carries 750 ms on purpose, so tests can see the encoder drop sub-second parts. Its seconds field
// 55 must encode as "55Z", not a rounded "56Z".
const QDateTime instant(QDate(2026, 12, 13), QTime(11, 12, 55, 750), QTimeZone::utc());

UploadTiming sampleTiming()
{
    UploadTiming timing;
    timing.step1_duration_ms = 412;
    timing.step2_duration_ms = 1999;
    // The total is 2412, one more than 412 + 1999 = 2411. The truncation test below shows that a
    // total converted once from summed durations may legitimately exceed the sum of the truncated
    // parts.
    timing.total_upload_ms = 2412;
    timing.retry_count = 2;
    timing.bytes_transferred = 1048576;
    timing.transfer_start = instant;
    // Two seconds after the instant, so the golden expects the seconds field to read 57.
    timing.transfer_end = instant.addSecs(2);
    return timing;
}

// Fills every settable field except capture_quality. The encoder adds content_type, upload_source
// and upload_path itself, so the golden body has keys this struct never sets.
CreateRecordingRequest sampleRegistration()
{
    CreateRecordingRequest request;
    request.storage_path = QStringLiteral("uploads/u1/mac-20261213-111255.wav");
    request.idempotency_key = QStringLiteral("7D444840-9DC0-11D1-B245-5FFDCE74FAD2");
    request.name = QStringLiteral("mac-20261213-111255.wav");
    request.dictation = false;
    request.duration = 754.5;
    request.recorded_at = instant;
    request.app_build = QStringLiteral("212");
    request.upload_timing = sampleTiming();
    return request;
}

// Includes a zero entry in dropped_samples and a slept_seconds of exactly 0.0. Zero values must
// still be encoded, unlike absent optionals.
API::CaptureQuality suspectQuality()
{
    API::CaptureQuality quality;
    quality.verdict = QStringLiteral("suspect");
    quality.reasons = { QStringLiteral("your microphone captured nothing") };
    quality.silent_sources = { QStringLiteral("microphone"), QStringLiteral("systemAudio") };
    quality.skipped_sources = { QStringLiteral("microphone") };
    quality.visit_duration = 760.25;
    quality.mixed_duration = 754.5;
    // Counts are int64_t, so 128 must stay a JSON integer rather than becoming 128.0.
    quality.dropped_samples = { { QStringLiteral("microphone"), 128 }, { QStringLiteral("systemAudio"), 0 } };
    quality.measured_rates = { { QStringLiteral("microphone"), 47998.5 } };
    quality.slept_seconds = 0.0;
    return quality;
}

} // namespace

TEST(WireRequestTest, SignInBodiesHaveExactlyTheirStringKeys)
{
    EXPECT_EQ(parsed(LoginRequest { QStringLiteral("dr.ames@example.org"), QStringLiteral("p\"ss/wörd") }.encode()),
        json::parse(R"({"email_or_username": "dr.ames@example.org", "password": "p\"ss/wörd"})"));
    EXPECT_EQ(parsed(MfaVerifyRequest { QStringLiteral("mfa-1"), QStringLiteral("042913") }.encode()),
        json::parse(R"({"mfa_token": "mfa-1", "code": "042913"})"));
    EXPECT_EQ(parsed(RefreshRequest { QStringLiteral("r-1") }.encode()), json::parse(R"({"refresh_token": "r-1"})"));
    // The signed-URL request carries only the file name. The "audio/wav" content type is added by
    // the encoder.
    EXPECT_EQ(parsed(SignedUrlRequest { QStringLiteral("mac-20261213-111255.wav") }.encode()),
        json::parse(R"({"fileName": "mac-20261213-111255.wav", "contentType": "audio/wav"})"));
}

TEST(WireRequestTest, RegistrationWithoutVerdictHasTenKeysAndMatchesGolden)
{
    const json body = parsed(sampleRegistration().encode());
    EXPECT_EQ(body, json::parse(R"({
        "storage_path": "uploads/u1/mac-20261213-111255.wav",
        "idempotency_key": "7D444840-9DC0-11D1-B245-5FFDCE74FAD2",
        "name": "mac-20261213-111255.wav",
        "dictation": false,
        "duration": 754.5,
        "recorded_at": "2026-12-13T11:12:55Z",
        "content_type": "audio/wav",
        "upload_source": "macos",
        "app_build": "212",
        "upload_timing": {
            "step1_duration_ms": 412,
            "step2_duration_ms": 1999,
            "total_upload_ms": 2412,
            "retry_count": 2,
            "bytes_transferred": 1048576,
            "transfer_start": "2026-12-13T11:12:55Z",
            "transfer_end": "2026-12-13T11:12:57Z",
            "upload_path": "direct"
        }
    })"));
    // Ten keys: the eight fields set by sampleRegistration plus content_type and upload_source.
    // capture_quality is absent because it was left unset.
    EXPECT_EQ(body.size(), 10u);
    // nlohmann distinguishes integer from floating numbers, so this catches millisecond counts
    // that leak out as doubles.
    EXPECT_TRUE(body["upload_timing"]["step1_duration_ms"].is_number_integer());
}

TEST(WireRequestTest, RegistrationWithVerdictHasElevenKeysAndTheWireQuality)
{
    CreateRecordingRequest request = sampleRegistration();
    request.dictation = true;
    request.capture_quality = suspectQuality();
    const json body = parsed(request.encode());

    EXPECT_EQ(body.size(), 11u);
    // Eleven keys means capture_quality is the only addition. This guards against other optional
    // keys appearing alongside it.
    EXPECT_FALSE(body.contains("note_template_ids"));
    EXPECT_EQ(body["dictation"], true);
    EXPECT_EQ(body["capture_quality"], json::parse(R"({
        "verdict": "suspect",
        "reasons": ["your microphone captured nothing"],
        "silent_sources": ["microphone", "systemAudio"],
        "skipped_sources": ["microphone"],
        "visit_duration": 760.25,
        "mixed_duration": 754.5,
        "dropped_samples": {"microphone": 128, "systemAudio": 0},
        "measured_rates": {"microphone": 47998.5},
        "slept_seconds": 0.0
    })"));
    // 128 is compared above as a json value, and json compares 128 and 128.0 as equal. This
    // separate check therefore pins the integer type.
    EXPECT_TRUE(body["capture_quality"]["dropped_samples"]["microphone"].is_number_integer());
}

// With mixed_duration and slept_seconds unset, those two keys are omitted. The three collections
// are still written, as an empty array and empty objects, so the quality object always has at
// least seven keys.
TEST(WireRequestTest, CleanVerdictWithoutMixOrSleepHasSevenKeysAndEmptyCollections)
{
    API::CaptureQuality clean;
    clean.verdict = QStringLiteral("clean");
    clean.visit_duration = 12;
    CreateRecordingRequest request = sampleRegistration();
    request.capture_quality = clean;

    const json quality = parsed(request.encode())["capture_quality"];
    EXPECT_EQ(keysOf(quality),
        (std::set<std::string> { "verdict", "reasons", "silent_sources", "skipped_sources", "visit_duration",
            "dropped_samples", "measured_rates" }));
    EXPECT_EQ(quality["reasons"], json::array());
    EXPECT_EQ(quality["dropped_samples"], json::object());
    EXPECT_EQ(quality["measured_rates"], json::object());
}

// Converts the internal CaptureQuality model into the API struct. Enum verdicts and source kinds
// become their string names.
TEST(WireRequestTest, WireQualityIsBuiltFromTheModelsVerdict)
{
    velmora::CaptureQuality model;
    model.verdict = velmora::CaptureQuality::Verdict::suspect;
    model.reasons
        = { QStringLiteral("your microphone captured nothing"), QStringLiteral("no patient audio was captured") };
    model.silentSources = { SourceKind::microphone, SourceKind::systemAudio };
    // Duplicate sources are deliberately kept: the wire list has two "systemAudio" entries, not
    // one.
    model.skippedSources = { SourceKind::systemAudio, SourceKind::systemAudio };
    model.visitDuration = 61.5;
    model.droppedSamples = { { SourceKind::systemAudio, 3 }, { SourceKind::microphone, 0 } };
    model.measuredRates = { { SourceKind::microphone, 44100.25 } };
    model.sleptSeconds = 12.0;

    const API::CaptureQuality wire(model);
    EXPECT_EQ(wire.verdict, QStringLiteral("suspect"));
    EXPECT_EQ(wire.reasons, model.reasons);
    EXPECT_EQ(wire.silent_sources, (QStringList { "microphone", "systemAudio" }));
    EXPECT_EQ(wire.skipped_sources, (QStringList { "systemAudio", "systemAudio" }));
    EXPECT_EQ(wire.visit_duration, 61.5);
    // The model's mixed duration was never set, so the wire value stays empty rather than becoming
    // 0.
    EXPECT_EQ(wire.mixed_duration, std::nullopt);
    EXPECT_EQ(wire.dropped_samples, (std::map<QString, int64_t> { { "systemAudio", 3 }, { "microphone", 0 } }));
    EXPECT_EQ(wire.measured_rates, (std::map<QString, double> { { "microphone", 44100.25 } }));
    EXPECT_EQ(wire.slept_seconds, 12.0);

    // A default-constructed model converts to the "clean" verdict with no slept_seconds.
    velmora::CaptureQuality clean;
    clean.visitDuration = 5;
    EXPECT_EQ(API::CaptureQuality(clean).verdict, QStringLiteral("clean"));
    EXPECT_EQ(API::CaptureQuality(clean).slept_seconds, std::nullopt);
}

// Dropping app_build and upload_timing leaves 8 of the 10 golden keys, and neither key is written
// as null.
TEST(WireRequestTest, OptionalKeysAreOmittedNeverNull)
{
    CreateRecordingRequest request = sampleRegistration();
    request.app_build.reset();
    request.upload_timing.reset();
    const json body = parsed(request.encode());
    EXPECT_EQ(body.size(), 8u);
    EXPECT_FALSE(body.contains("app_build"));
    EXPECT_FALSE(body.contains("upload_timing"));
    // Checks every remaining value, so no other optional field sneaks in as null.
    for (const auto &item : body.items())
        EXPECT_FALSE(item.value().is_null()) << item.key();
}

// Each zone has a different UTC offset, and the loop covers some with non-whole-hour offsets.
// Output must still be the same UTC instant with seconds only.
TEST(WireRequestTest, TimesAreUTCWholeSecondsWhateverTheLocalTimeZone)
{
    for (const char *zone : { "UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Chatham" }) {
        SCOPED_TRACE(zone);
        LocalTimeZone local(zone);
        CreateRecordingRequest request = sampleRegistration();
        // Same instant, held in the process's local zone that LocalTimeZone just set.
        request.recorded_at = instant.toLocalTime();
        // -7 * 3600 - 1800 = -27000 seconds, a fixed offset of UTC-7:30 that no named zone here
        // uses.
        request.upload_timing->transfer_start = instant.toOffsetFromUtc(-7 * 3600 - 1800);
        // A named zone with a half-hour offset. All three values encode to the same "…55Z" string,
        // which shows both the conversion and the 750 ms truncation.
        request.upload_timing->transfer_end = instant.toTimeZone(QTimeZone("Asia/Kolkata"));

        const json body = parsed(request.encode());
        EXPECT_EQ(body["recorded_at"], "2026-12-13T11:12:55Z");
        EXPECT_EQ(body["upload_timing"]["transfer_start"], "2026-12-13T11:12:55Z");
        EXPECT_EQ(body["upload_timing"]["transfer_end"], "2026-12-13T11:12:55Z");
    }
}

// Infinity and NaN have no JSON representation, so encoding must throw EncodingError rather than
// emit a body. The loop runs each bad value through three separate fields.
TEST(WireRequestTest, NumbersThatAreNotFiniteOrInvalidTimesFailTheEncoding)
{
    const double notFinite[] = { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };
    for (double bad : notFinite) {
        CreateRecordingRequest duration = sampleRegistration();
        duration.duration = bad;
        EXPECT_THROW(duration.encode(), EncodingError);

        CreateRecordingRequest rate = sampleRegistration();
        rate.capture_quality = suspectQuality();
        // Adds a new map key with the bad value, so the failure comes from a map entry, not a
        // top-level field.
        rate.capture_quality->measured_rates[QStringLiteral("systemAudio")] = bad;
        EXPECT_THROW(rate.encode(), EncodingError);

        CreateRecordingRequest slept = sampleRegistration();
        slept.capture_quality = suspectQuality();
        slept.capture_quality->slept_seconds = bad;
        EXPECT_THROW(slept.encode(), EncodingError);
    }
    // A default QDateTime is invalid and cannot be formatted as an ISO time, so it also fails the
    // encode.
    CreateRecordingRequest noTime = sampleRegistration();
    noTime.recorded_at = QDateTime();
    EXPECT_THROW(noTime.encode(), EncodingError);
}

// UploadTiming::milliseconds truncates toward zero: 1,999,900,000 ns gives 1999, and 999,999 ns
// gives 0.
TEST(WireRequestTest, DurationsTruncateToWholeMilliseconds)
{
    using namespace std::chrono;
    EXPECT_EQ(UploadTiming::milliseconds(nanoseconds(1'999'900'000)), 1999);
    EXPECT_EQ(UploadTiming::milliseconds(nanoseconds(999'999)), 0);
    EXPECT_EQ(UploadTiming::milliseconds(seconds(3600)), 3'600'000);
    // The total is converted once from the summed durations, so it may exceed the sum of the parts.
    const nanoseconds step1(400'600'000), step2(1'000'600'000);
    // 400.6 ms truncates to 400 and 1000.6 ms to 1000, a sum of 1400. The combined 1401.2 ms
    // truncates to 1401, one more.
    EXPECT_EQ(UploadTiming::milliseconds(step1 + step2),
        UploadTiming::milliseconds(step1) + UploadTiming::milliseconds(step2) + 1);
}

// Meaning is judged in order. mfa_required true with a string mfa_token is a challenge, even when
// tokens are also present. Otherwise an access plus refresh token pair is a grant. Anything else
// is unrecognised.
TEST(WireAnswerTest, SignInAnswerMeaningFollowsItsOrderOfJudgement)
{
    struct Case
    {
        const char *body;
        LoginResponse::Meaning meaning;
    };
    using M = LoginResponse::Meaning;
    // The fifth and sixth cases show that mfa_required alone, or a null mfa_token, does not make a
    // challenge once both tokens exist. A lone access token is never a grant.
    const Case cases[] = {
        { R"({"mfa_required": true, "mfa_token": "m", "access_token": "a", "refresh_token": "r"})", M::challenge },
        { R"({"mfa_required": true, "mfa_token": "m", "methods": ["totp", "sms"]})", M::challenge },
        { R"({"mfa_required": false, "access_token": "a", "refresh_token": "r"})", M::grant },
        { R"({"access_token": "a", "refresh_token": "r"})", M::grant },
        { R"({"mfa_required": true, "access_token": "a", "refresh_token": "r"})", M::grant },
        { R"({"mfa_required": true, "mfa_token": null, "access_token": "a", "refresh_token": "r"})", M::grant },
        { R"({"access_token": "a"})", M::unrecognised },
        { R"({"mfa_required": false, "mfa_token": "m"})", M::unrecognised },
        { R"({})", M::unrecognised },
    };
    // Streams the body into the failure message so the failing case can be identified.
    for (const Case &c : cases)
        EXPECT_EQ(LoginResponse::decode(bytes(c.body)).meaning(), c.meaning) << c.body;
}

// Each case checks the error kind and the coding path. Paths use dots for nested keys, [n] for
// array elements, and an empty string for the root.
TEST(WireAnswerTest, WrongTypesNullsAndMissingRequiredKeysFailTheWholeBody)
{
    struct Case
    {
        const char *body;
        QByteArray (*decode)(const QByteArray &);
        DecodingError::Kind kind;
        const char *path;
    };
    using K = DecodingError::Kind;
    // Each decoder's return type differs, so each lambda discards the result and returns
    // QByteArray. Captureless lambdas then convert to the one function-pointer type in Case.
    auto login = [](const QByteArray &data) {
        LoginResponse::decode(data);
        return QByteArray();
    };
    auto tokens = [](const QByteArray &data) {
        TokenPair::decode(data);
        return QByteArray();
    };
    auto profile = [](const QByteArray &data) {
        UserProfile::decode(data);
        return QByteArray();
    };
    auto signedUrl = [](const QByteArray &data) {
        SignedUrlResponse::decode(data);
        return QByteArray();
    };
    // "true" as a string and 1 are both rejected for a bool, so no coercion happens.
    // "Has_Subscription" shows that key lookup is case-sensitive, and a null required value is
    // valueNotFound rather than keyNotFound.
    const Case cases[] = {
        { R"({"mfa_required": "true"})", login, K::typeMismatch, "mfa_required" },
        { R"({"mfa_required": 1})", login, K::typeMismatch, "mfa_required" },
        { R"({"methods": "totp"})", login, K::typeMismatch, "methods" },
        { R"({"methods": ["totp", 2]})", login, K::typeMismatch, "methods[1]" },
        { R"({"access_token": "a"})", tokens, K::keyNotFound, "refresh_token" },
        { R"({"access_token": "a", "refresh_token": null})", tokens, K::valueNotFound, "refresh_token" },
        { R"({"access_token": 7, "refresh_token": "r"})", tokens, K::typeMismatch, "access_token" },
        { R"([])", tokens, K::typeMismatch, "" },
        { R"(not json)", tokens, K::notJSON, "" },
        { R"({"subscription": {"plan": "tavro"}})", profile, K::keyNotFound, "subscription.has_subscription" },
        { R"({"subscription": {"Has_Subscription": true}})", profile, K::keyNotFound, "subscription.has_subscription" },
        { R"({"subscription": {"has_subscription": true, "usage": {"hours_used": 1}}})", profile, K::keyNotFound,
            "subscription.usage.hours_limit" },
        { R"({"subscription": {"has_subscription": true, "usage": {"hours_used": true, "hours_limit": 2}}})", profile,
            K::typeMismatch, "subscription.usage.hours_used" },
        { R"({"is_superuser": "yes"})", profile, K::typeMismatch, "is_superuser" },
        { R"({"subscription": "tavro"})", profile, K::typeMismatch, "subscription" },
        { R"({"uploadUrl": "https://u", "storagePath": "p", "requiredHeaders": {"x-goog-meta": 5}})", signedUrl,
            K::typeMismatch, "requiredHeaders.x-goog-meta" },
        { R"({"uploadUrl": "https://u"})", signedUrl, K::keyNotFound, "storagePath" },
    };
    // SCOPED_TRACE tags every expectation in this iteration with the body under test.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        try {
            c.decode(bytes(c.body));
            // Reached only if decode did not throw, which this table never expects.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), c.path);
        }
    }
}

// Error text names the offending key but must not echo the received values. Token bodies carry
// credentials that would otherwise reach logs.
TEST(WireAnswerTest, DecodingErrorsNameThePathNeverTheValue)
{
    try {
        TokenPair::decode(bytes(R"({"access_token": 12345678, "refresh_token": "secret-refresh"})"));
        FAIL();
    } catch (const DecodingError &error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("access_token"), std::string::npos) << what;
        EXPECT_EQ(what.find("12345678"), std::string::npos) << what;
        EXPECT_EQ(what.find("secret-refresh"), std::string::npos) << what;
    }
}

// Absent and null are treated alike for optional fields: both leave subscription and is_superuser
// unset.
TEST(WireAnswerTest, ProfileReadsAbsentNullAndIntegerNumbers)
{
    const UserProfile empty = UserProfile::decode(bytes("{}"));
    EXPECT_FALSE(empty.subscription);
    EXPECT_FALSE(empty.is_superuser);

    const UserProfile nulls = UserProfile::decode(bytes(R"({"subscription": null, "is_superuser": null})"));
    EXPECT_FALSE(nulls.subscription);
    EXPECT_FALSE(nulls.is_superuser);

    // Unknown keys such as id, renews and period are ignored, and integer hours are read into
    // doubles.
    const UserProfile full = UserProfile::decode(bytes(R"({
        "id": 9, "subscription": {"has_subscription": true, "plan": "tavro", "renews": "2027-01-01",
                                  "usage": {"hours_used": 3, "hours_limit": 15, "period": "month"}},
        "is_superuser": true})"));
    ASSERT_TRUE(full.subscription);
    // Only has_subscription, plan and the two usage numbers take part in the comparison. 3 and 15
    // decoded as 3.0 and 15.0.
    EXPECT_EQ(*full.subscription, (SubscriptionSummary { true, QStringLiteral("tavro"), UsageSummary { 3.0, 15.0 } }));
    EXPECT_EQ(full.is_superuser, true);
}

TEST(WireAnswerTest, SummariesCompareFieldByField)
{
    const SubscriptionSummary tavro { true, QStringLiteral("tavro"), UsageSummary { 6.0, 15.0 } };
    SubscriptionSummary otherPlan = tavro;
    otherPlan.plan = QStringLiteral("quillane");
    SubscriptionSummary noPlan = tavro;
    noPlan.plan.reset();
    SubscriptionSummary sameNumbers = tavro;
    // Integer literals convert to the same doubles, so this summary equals tavro.
    sameNumbers.usage = UsageSummary { 6, 15 };

    EXPECT_NE(tavro, otherPlan);
    EXPECT_NE(tavro, noPlan);
    EXPECT_EQ(tavro, sameNumbers);
    // A default summary has no subscription, no plan and no usage.
    EXPECT_EQ((SubscriptionSummary { false, std::nullopt, std::nullopt }), SubscriptionSummary {});
}

// Headers are optional. When present they keep the order the service sent them in, not
// alphabetical order.
TEST(WireAnswerTest, SignedUrlHeadersAreOptionalAndKeepTheServicesOrder)
{
    EXPECT_FALSE(SignedUrlResponse::decode(bytes(R"({"uploadUrl": "https://u", "storagePath": "p"})")).requiredHeaders);
    EXPECT_FALSE(SignedUrlResponse::decode(bytes(R"({"uploadUrl": "https://u", "storagePath": "p",
                                                     "requiredHeaders": null})"))
                     .requiredHeaders);

    const SignedUrlResponse response = SignedUrlResponse::decode(bytes(R"({
        "uploadUrl": "https://storage.example/b/o?X-Goog-Signature=abc", "storagePath": "uploads/u1/a.wav",
        "requiredHeaders": {"x-goog-meta-z": "1", "Content-Type": "audio/x-wav", "a-header": "2"}})"));
    EXPECT_EQ(response.uploadUrl, QStringLiteral("https://storage.example/b/o?X-Goog-Signature=abc"));
    EXPECT_EQ(response.storagePath, QStringLiteral("uploads/u1/a.wav"));
    const SignedUrlResponse::Headers expected {
        { QStringLiteral("x-goog-meta-z"), QStringLiteral("1") },
        { QStringLiteral("Content-Type"), QStringLiteral("audio/x-wav") },
        { QStringLiteral("a-header"), QStringLiteral("2") },
    };
    // The expected list is in body order, "x-goog-meta-z" before "a-header", so a sorted container
    // would fail this comparison.
    EXPECT_EQ(response.requiredHeaders, expected);

    EXPECT_EQ(RecordingResponse::decode(bytes(R"({"id": "rec-1", "status": "queued"})")).id, QStringLiteral("rec-1"));
    // id must be a string; a number is rejected, and so is a body missing status.
    EXPECT_THROW(RecordingResponse::decode(bytes(R"({"id": 17})")), DecodingError);
}

// Summaries keep recorded_at as the raw string, fraction included. An unknown status string is
// accepted as-is.
TEST(WireAnswerTest, RecordingListDecodesFullAndMinimalSummaries)
{
    const RecordingListResponse list = RecordingListResponse::decode(bytes(R"({"total": 2, "recordings": [
        {"id": "r1", "name": "Visit", "recorded_at": "2026-12-13T11:12:55.123Z", "duration": 754,
         "status": "processing", "notes_count": 2, "processing_progress": {"current": "transcribing", "pct": 40},
         "processing_metadata": {"capture_quality": {"verdict": "suspect", "reasons": ["quiet"]}, "x": 1}},
        {"id": "r2", "status": "whatever-new", "notes_count": 0, "name": null}
    ]})"));
    // The "total" field is not checked; only the decoded array length is.
    ASSERT_EQ(list.recordings.size(), 2);

    RecordingSummary first;
    first.id = QStringLiteral("r1");
    first.name = QStringLiteral("Visit");
    first.recorded_at = QStringLiteral("2026-12-13T11:12:55.123Z");
    first.duration = 754.0;
    first.status = QStringLiteral("processing");
    first.notes_count = 2;
    // Only the current stage is kept from processing_progress; pct is not part of the comparison.
    // Likewise only capture_quality survives from processing_metadata.
    first.processing_progress = ProcessingProgress { QStringLiteral("transcribing") };
    first.processing_metadata = ProcessingMetadata { CaptureQualityReport {
        QStringLiteral("suspect"), QStringList { QStringLiteral("quiet") } } };
    EXPECT_EQ(list.recordings[0], first);

    // A null name decodes the same as an absent one, and a missing duration stays unset.
    RecordingSummary second;
    second.id = QStringLiteral("r2");
    second.status = QStringLiteral("whatever-new");
    EXPECT_EQ(list.recordings[1], second);

    // An empty array is valid and yields an empty list.
    EXPECT_TRUE(RecordingListResponse::decode(bytes(R"({"recordings": []})")).recordings.isEmpty());
}

// Decoding is all-or-nothing: one bad summary throws for the whole list rather than being skipped.
TEST(WireAnswerTest, OneMalformedSummaryFailsTheWholeList)
{
    // Cases in order: missing notes_count on the second item, fractional and string counts,
    // non-object metadata and progress, null id, null recordings, and missing recordings.
    const char *bodies[] = {
        R"({"recordings": [{"id": "r1", "status": "done", "notes_count": 0}, {"id": "r2", "status": "done"}]})",
        R"({"recordings": [{"id": "r1", "status": "done", "notes_count": 1.5}]})",
        R"({"recordings": [{"id": "r1", "status": "done", "notes_count": "3"}]})",
        R"({"recordings": [{"id": "r1", "status": "done", "notes_count": 0, "processing_metadata": "none"}]})",
        R"({"recordings": [{"id": "r1", "status": "done", "notes_count": 0, "processing_progress": []}]})",
        R"({"recordings": [{"id": null, "status": "done", "notes_count": 0}]})",
        R"({"recordings": null})",
        R"({})",
    };
    for (const char *body : bodies)
        EXPECT_THROW(RecordingListResponse::decode(bytes(body)), DecodingError) << body;
}

// Unlike the rest of a summary, a malformed capture_quality inside processing_metadata is
// tolerated. It decodes to no report, while the metadata object itself still decodes.
TEST(WireAnswerTest, AMalformedStoredVerdictIsDroppedNotFatal)
{
    struct Case
    {
        const char *metadata;
        std::optional<CaptureQualityReport> expected;
    };
    // Any wrong shape, whether a non-object or a verdict or reasons of the wrong type, drops the
    // whole report. A missing verdict is allowed, and an empty object gives a default report.
    const Case cases[] = {
        { R"({})", std::nullopt },
        { R"({"capture_quality": null})", std::nullopt },
        { R"({"capture_quality": "clean"})", std::nullopt },
        { R"({"capture_quality": 3})", std::nullopt },
        { R"({"capture_quality": ["clean"]})", std::nullopt },
        { R"({"capture_quality": {"verdict": 1, "reasons": ["a"]}})", std::nullopt },
        { R"({"capture_quality": {"verdict": "clean", "reasons": "a"}})", std::nullopt },
        { R"({"capture_quality": {"reasons": ["a", "b"]}})",
            CaptureQualityReport { std::nullopt, QStringList { QStringLiteral("a"), QStringLiteral("b") } } },
        { R"({"capture_quality": {}})", CaptureQualityReport {} },
    };
    for (const Case &c : cases) {
        // Splices each metadata fragment into an otherwise valid one-item list, so only
        // capture_quality varies between cases.
        const QByteArray body = QByteArray(R"({"recordings": [{"id": "r", "status": "s", "notes_count": 0,
                                                              "processing_metadata": )")
            + c.metadata + "}]}";
        const RecordingListResponse list = RecordingListResponse::decode(body);
        // Checks that the metadata survived even when its quality report was discarded.
        ASSERT_TRUE(list.recordings[0].processing_metadata) << c.metadata;
        EXPECT_EQ(list.recordings[0].processing_metadata->capture_quality, c.expected) << c.metadata;
    }
}
