/*
 * Runs the service emulator in-process and drives it over real HTTP with a network access manager.
 * The tests cover sign-in with and without a verification code, token refresh and expiry, signed
 * uploads, registration and listing, and the refusals that enforce the request contract. They also
 * cover the hooks that inject, delay, hang, drop and hold answers. Each request is begun by
 * start() and finished by sendAndWait(), which spins the event loop through a coroutine until the
 * reply ends and turns it into an Answer. Each test gets a fresh emulator with one account, except
 * the last, which starts the standalone program and talks to the port it prints.
 */
#include "tools/service-emulator/ServiceEmulator.h"

#include "tests/support/Coro.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;
using velmora::emulator::ServiceEmulator;

namespace {

// Everything a test reads from a finished reply; status stays 0 when no HTTP answer came, as after
// a timeout or a dropped connection.
struct Answer
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Parses without exceptions, so a body that is not JSON yields a discarded value.
    json parsed() const { return json::parse(body.constBegin(), body.constEnd(), nullptr, false); }
};

class ServiceEmulatorTest : public ::testing::Test
{
protected:
    static constexpr const char *email = "clinician@example.test";
    static constexpr const char *password = "pw-for-tests";

    // An emulator that failed to listen stops the test with its error text. The account can sign
    // in by e-mail or by the user name clin, and its fourth field is left empty, where the
    // verification test puts the code it expects.
    void SetUp() override
    {
        ASSERT_TRUE(emulator.isListening()) << emulator.errorString().toStdString();
        emulator.addAccount({ QString::fromLatin1(email), QStringLiteral("clin"), QString::fromLatin1(password), {},
            ServiceEmulator::defaultProfile() });
    }

    // Blocks until the reply finishes; timeoutMs bounds the transfer, so a hung answer ends as a
    // cancelled reply instead of stalling the test.
    Answer send(const QByteArray &method, const QString &route, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 60000)
    {
        return sendAndWait(start(method, route, body, headers, timeoutMs));
    }

    // Returns at once, for tests that must watch a request while it is still pending.
    QNetworkReply *start(const QByteArray &method, const QString &route, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 60000)
    {
        // A route starting with http is taken whole, as the signed upload URLs are absolute; any
        // other is joined to the API base with one slash.
        const QString url = route.startsWith(QStringLiteral("http")) ? route : emulator.apiBaseURL() + u'/' + route;
        QNetworkRequest request { QUrl(url) };
        request.setTransferTimeout(timeoutMs);
        // The JSON type is set only when there is a body, and raw headers come after it, so a
        // caller's Content-Type replaces it, as the 415 case needs.
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // sendCustomRequest carries any verb, including PUT and DELETE, with the body.
        return network.sendCustomRequest(request, method, body);
    }

    Answer sendAndWait(QNetworkReply *reply)
    {
        // Spins the event loop until the reply has finished.
        velmora::test::runSync(
            [](QNetworkReply *r) -> QCoro::Task<void> { co_await qCoro(r).waitForFinished(); }(reply));
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply that was aborted may already be closed, so only an open one is read.
        if (reply->isOpen())
            answer.body = reply->readAll();
        answer.error = reply->error();
        // Deleted on a later pass of the event loop; the caller must not use the pointer
        // afterwards.
        reply->deleteLater();
        return answer;
    }

    QByteArray bearer(const QString &token) { return "Bearer " + token.toUtf8(); }

    // Signs the fixture account in and returns the token pair; a failed sign-in is reported, but
    // the test goes on with whatever came back.
    json signIn()
    {
        const Answer answer = send("POST", QStringLiteral("auth/login"),
            QByteArray::fromStdString(json { { "email_or_username", email }, { "password", password } }.dump()));
        EXPECT_EQ(answer.status, 200);
        return answer.parsed();
    }

    ServiceEmulator emulator;
    QNetworkAccessManager network;
};

TEST_F(ServiceEmulatorTest, SignInAnswersTokensAndRejectsWhatItShould)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        int status;
    };
    // The e-mail matches in any case and the user name works too. A wrong password and an unknown
    // account share 401, and a missing field or a body that is not JSON gives 422 with a detail
    // list.
    const Case cases[] = {
        { "e-mail, any case", R"({"email_or_username":"Clinician@Example.test","password":"pw-for-tests"})", 200 },
        { "user name", R"({"email_or_username":"clin","password":"pw-for-tests"})", 200 },
        { "wrong password", R"({"email_or_username":"clin","password":"nope"})", 401 },
        { "unknown account", R"({"email_or_username":"who","password":"pw-for-tests"})", 401 },
        { "missing password", R"({"email_or_username":"clin"})", 422 },
        { "not JSON", "email=clin", 422 },
    };
    for (const auto &c : cases) {
        const Answer answer = send("POST", QStringLiteral("auth/login"), c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_TRUE(answer.parsed()["access_token"].is_string()) << c.name;
            EXPECT_TRUE(answer.parsed()["refresh_token"].is_string()) << c.name;
        }
        if (c.status == 422) {
            EXPECT_TRUE(answer.parsed()["detail"].is_array()) << c.name;
        }
    }
}

TEST_F(ServiceEmulatorTest, VerificationCodeIsAskedForCheckedAndUsedOnce)
{
    // This account's fourth field is a verification code, so a plain sign-in cannot finish.
    emulator.addAccount({ QStringLiteral("coded@example.test"), {}, QStringLiteral("pw"), QStringLiteral("123456"),
        ServiceEmulator::defaultProfile() });
    const QByteArray login = R"({"email_or_username":"coded@example.test","password":"pw"})";
    // Without the capabilities header naming mfa, the sign-in is refused with 403 rather than
    // answered with a challenge.
    EXPECT_EQ(send("POST", QStringLiteral("auth/login"), login).status, 403) << "a client that cannot answer codes";

    // With the header, the right password earns a challenge token and no access token.
    const Answer challenge
        = send("POST", QStringLiteral("auth/login"), login, { { "X-Velmora-Client-Capabilities", "mfa" } });
    ASSERT_EQ(challenge.status, 200);
    EXPECT_EQ(challenge.parsed()["mfa_required"], true);
    EXPECT_FALSE(challenge.parsed().contains("access_token"));
    const std::string token = challenge.parsed()["mfa_token"];

    auto verify = [&](const char *code) {
        return send("POST", QStringLiteral("auth/login/mfa-verify"),
            QByteArray::fromStdString(json { { "mfa_token", token }, { "code", code } }.dump()));
    };
    // A wrong code is 400 and leaves the challenge usable, as the right code still succeeds next;
    // once used, the same challenge token gives 401.
    EXPECT_EQ(verify("000000").status, 400);
    const Answer granted = verify("123456");
    ASSERT_EQ(granted.status, 200);
    EXPECT_TRUE(granted.parsed()["refresh_token"].is_string());
    EXPECT_EQ(verify("123456").status, 401) << "a verification token is good once";
}

TEST_F(ServiceEmulatorTest, RefreshTokensRotateAndAccessTokensCanBeExpired)
{
    const json tokens = signIn();
    const QString access = QString::fromStdString(tokens["access_token"]);
    const QByteArray refreshBody
        = QByteArray::fromStdString(json { { "refresh_token", tokens["refresh_token"] } }.dump());

    // auth/me returns exactly the profile the account was given; without a bearer header it is
    // 401.
    EXPECT_EQ(send("GET", QStringLiteral("auth/me"), {}, { { "Authorization", bearer(access) } }).parsed(),
        ServiceEmulator::defaultProfile());
    EXPECT_EQ(send("GET", QStringLiteral("auth/me")).status, 401);

    // Each refresh issues a new refresh token and spends the one it was given.
    const Answer rotated = send("POST", QStringLiteral("auth/refresh"), refreshBody);
    ASSERT_EQ(rotated.status, 200);
    EXPECT_NE(rotated.parsed()["refresh_token"], tokens["refresh_token"]);
    EXPECT_EQ(send("POST", QStringLiteral("auth/refresh"), refreshBody).status, 401) << "the old one was used up";

    // Expiry invalidates the access token that was already handed out.
    emulator.expireAccessTokens();
    EXPECT_EQ(send("GET", QStringLiteral("auth/me"), {}, { { "Authorization", bearer(access) } }).status, 401);

    // Revocation reaches even the newest refresh token from the rotation.
    emulator.revokeRefreshTokens();
    EXPECT_EQ(send("POST", QStringLiteral("auth/refresh"),
                  QByteArray::fromStdString(json { { "refresh_token", rotated.parsed()["refresh_token"] } }.dump()))
                  .status,
        401);
}

TEST_F(ServiceEmulatorTest, SignedUploadStoresTheBytesAndRegistrationIsIdempotent)
{
    const QString access = QString::fromStdString(signIn()["access_token"]);
    const QList<QPair<QByteArray, QByteArray>> auth { { "Authorization", bearer(access) } };
    // The answer names an absolute upload URL, the storage path later used for registration, and
    // headers the PUT must carry.
    const Answer signedURL = send("POST", QStringLiteral("recordings/upload-url"),
        R"({"fileName":"mac-20260101-090000.wav","contentType":"audio/wav"})", auth);
    ASSERT_EQ(signedURL.status, 200);
    const json target = signedURL.parsed();
    const QString url = QString::fromStdString(target["uploadUrl"]);
    const QString storagePath = QString::fromStdString(target["storagePath"]);
    QList<QPair<QByteArray, QByteArray>> required;
    for (const auto &[name, value] : target["requiredHeaders"].items())
        required.append({ QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>()) });

    // 3 MiB plus 17 bytes, 3,145,745 in all, filled from a fixed seed so each run sends the same
    // bytes.
    QByteArray payload(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator(7).generate(payload.begin(), payload.end());

    // A PUT without the announced headers, or with a forged signature, is refused and stores nothing.
    EXPECT_EQ(send("PUT", url, payload, { { "Content-Type", "audio/wav" } }).status, 403);
    QString forged = url;
    // Puts an x after signature= so the URL's signature no longer matches.
    forged.replace(QStringLiteral("signature="), QStringLiteral("signature=x"));
    EXPECT_EQ(send("PUT", forged, payload, required).status, 403);
    // storedFilePath stays empty while nothing is stored under the path.
    EXPECT_TRUE(emulator.storedFilePath(storagePath).isEmpty());

    ASSERT_EQ(send("PUT", url, payload, required).status, 200);
    QFile stored(emulator.storedFilePath(storagePath));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll() == payload);

    // A full registration; bytes_transferred echoes the payload size and duration is 1800 seconds.
    json registration = { { "storage_path", storagePath.toStdString() }, { "idempotency_key", "A1B2" },
        { "name", "mac-20260101-090000.wav" }, { "dictation", false }, { "duration", 1800.0 },
        { "recorded_at", "2026-01-01T09:00:00Z" }, { "content_type", "audio/wav" }, { "upload_source", "macos" },
        { "app_build", "7" },
        { "upload_timing",
            { { "step1_duration_ms", 12 }, { "step2_duration_ms", 340 }, { "total_upload_ms", 352 },
                { "retry_count", 0 }, { "bytes_transferred", payload.size() },
                { "transfer_start", "2026-01-01T09:30:01Z" }, { "transfer_end", "2026-01-01T09:30:02Z" },
                { "upload_path", "direct" } } },
        { "capture_quality",
            { { "verdict", "suspect" }, { "reasons", { "the microphone was silent" } },
                { "silent_sources", { "microphone" } }, { "skipped_sources", json::array() },
                { "visit_duration", 1800.0 }, { "dropped_samples", { { "microphone", 0 } } },
                { "measured_rates", json::object() } } } };
    const QByteArray body = QByteArray::fromStdString(registration.dump());
    // The same idempotency key twice: the first call creates the recording (201), the second finds
    // it (200), and both name one id.
    const Answer first = send("POST", QStringLiteral("recordings/from-storage"), body, auth);
    const Answer again = send("POST", QStringLiteral("recordings/from-storage"), body, auth);
    ASSERT_EQ(first.status, 201);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(first.parsed()["id"], again.parsed()["id"]);

    // A storage path that nothing was uploaded to is refused with 400, even under a fresh key.
    registration["storage_path"] = "uploads/never-sent";
    registration["idempotency_key"] = "C3";
    EXPECT_EQ(
        send("POST", QStringLiteral("recordings/from-storage"), QByteArray::fromStdString(registration.dump()), auth)
            .status,
        400);

    const json list = send("GET", QStringLiteral("recordings?page=1&per_page=10"), {}, auth).parsed();
    ASSERT_EQ(list["recordings"].size(), 1u);
    const json &summary = list["recordings"][0];
    EXPECT_EQ(summary["id"], first.parsed()["id"]);
    EXPECT_EQ(summary["status"], "processing");
    EXPECT_EQ(summary["processing_metadata"]["capture_quality"]["verdict"], "suspect");
    // The stored time comes back with fractional seconds, so only the first 20 characters, up to
    // the dot, are compared.
    EXPECT_EQ(summary["recorded_at"].get<std::string>().substr(0, 20), "2026-01-01T09:00:00.");
    EXPECT_TRUE(summary["processing_progress"].is_null() || summary["processing_progress"].is_object());
    // 1800 seconds of recording count as 0.5 hours of usage.
    EXPECT_EQ(emulator.profile(QString::fromLatin1(email))["subscription"]["usage"]["hours_used"], 0.5);

    const QString id = QString::fromStdString(first.parsed()["id"]);
    // Deleting twice gives 204 then 404, and the list is empty again.
    EXPECT_EQ(send("DELETE", QStringLiteral("recordings/") + id, {}, auth).status, 204);
    EXPECT_EQ(send("DELETE", QStringLiteral("recordings/") + id, {}, auth).status, 404);
    EXPECT_TRUE(send("GET", QStringLiteral("recordings?page=1&per_page=10"), {}, auth).parsed()["recordings"].empty());
}

// The emulator holds a client to the wire contract: each of these breaks it in one place.
TEST_F(ServiceEmulatorTest, RegistrationAndRequestsThatBreakTheContractAreRefused)
{
    const QString access = QString::fromStdString(signIn()["access_token"]);
    const QList<QPair<QByteArray, QByteArray>> auth { { "Authorization", bearer(access) } };
    // Four bytes are uploaded so the storage path exists and only the registration body decides
    // each outcome.
    const json target = send(
        "POST", QStringLiteral("recordings/upload-url"), R"({"fileName":"visit.wav","contentType":"audio/wav"})", auth)
                            .parsed();
    QList<QPair<QByteArray, QByteArray>> required;
    for (const auto &[name, value] : target["requiredHeaders"].items())
        required.append({ QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>()) });
    ASSERT_EQ(send("PUT", QString::fromStdString(target["uploadUrl"]), "RIFF", required).status, 200);

    // Passes every check, as the final 201 shows; bytes_transferred is 4, the size of the upload
    // above.
    const json valid = { { "storage_path", target["storagePath"] }, { "idempotency_key", "K" }, { "name", "visit.wav" },
        { "dictation", false }, { "duration", 2.5 }, { "recorded_at", "2026-01-01T09:00:00Z" },
        { "content_type", "audio/wav" }, { "upload_source", "macos" }, { "app_build", "7" },
        { "upload_timing",
            { { "step1_duration_ms", 1 }, { "step2_duration_ms", 2 }, { "total_upload_ms", 3 }, { "retry_count", 0 },
                { "bytes_transferred", 4 }, { "transfer_start", "2026-01-01T09:00:03Z" },
                { "transfer_end", "2026-01-01T09:00:04Z" }, { "upload_path", "direct" } } },
        { "capture_quality",
            { { "verdict", "clean" }, { "reasons", json::array() }, { "silent_sources", json::array() },
                { "skipped_sources", json::array() }, { "visit_duration", 2.5 }, { "mixed_duration", 2.5 },
                { "dropped_samples", { { "microphone", 0 }, { "systemAudio", 0 } } },
                { "measured_rates", { { "microphone", 48000.0 } } } } } };
    struct Case
    {
        const char *what;
        json::json_pointer field;
        json value;
    };
    // Each row replaces one field through a JSON pointer; the reasons row sets that field to null.
    const std::vector<Case> faults {
        { "a fractional timing", json::json_pointer("/upload_timing/step2_duration_ms"), 2.5 },
        { "a timing as text", json::json_pointer("/upload_timing/retry_count"), "0" },
        { "another upload path", json::json_pointer("/upload_timing/upload_path"), "multipart" },
        { "a transfer time with fractions", json::json_pointer("/upload_timing/transfer_end"),
            "2026-01-01T09:00:04.5Z" },
        { "another content type", json::json_pointer("/content_type"), "audio/x-wav" },
        { "another upload source", json::json_pointer("/upload_source"), "linux" },
        { "a date with an offset", json::json_pointer("/recorded_at"), "2026-01-01T10:00:00+01:00" },
        { "a date that is no date", json::json_pointer("/recorded_at"), "2026-13-01T09:00:00Z" },
        { "an unknown verdict", json::json_pointer("/capture_quality/verdict"), "fine" },
        { "reasons left out", json::json_pointer("/capture_quality/reasons"), nullptr },
        { "an unknown source", json::json_pointer("/capture_quality/dropped_samples"), { { "speaker", 1 } } },
        { "fractional dropped samples", json::json_pointer("/capture_quality/dropped_samples"),
            { { "microphone", 0.5 } } },
    };
    // Each refusal must be 422 with a detail list, and none may store a recording.
    for (const auto &fault : faults) {
        json body = valid;
        body[fault.field] = fault.value;
        const Answer answer
            = send("POST", QStringLiteral("recordings/from-storage"), QByteArray::fromStdString(body.dump()), auth);
        EXPECT_EQ(answer.status, 422) << fault.what;
        EXPECT_TRUE(answer.parsed()["detail"].is_array()) << fault.what;
    }
    EXPECT_EQ(emulator.recordings().size(), 0u);

    // An authorised POST must say its body is JSON; sign-in calls must not carry a bearer token.
    const QByteArray body = QByteArray::fromStdString(valid.dump());
    // Content-Type text/plain replaces the JSON type start() set, giving 415 with a text detail.
    auto textAuth = auth;
    textAuth.append(QPair<QByteArray, QByteArray>("Content-Type", "text/plain"));
    const Answer untyped = send("POST", QStringLiteral("recordings/from-storage"), body, textAuth);
    EXPECT_EQ(untyped.status, 415);
    EXPECT_FALSE(untyped.parsed()["detail"].get<std::string>().empty());
    const QByteArray login
        = QByteArray::fromStdString(json { { "email_or_username", email }, { "password", password } }.dump());
    // Sign-in carrying a bearer header is 400 even with the right credentials.
    EXPECT_EQ(send("POST", QStringLiteral("auth/login"), login, auth).status, 400);
    // An upload URL for audio/mpeg is refused with 422.
    EXPECT_EQ(send("POST", QStringLiteral("recordings/upload-url"),
                  R"({"fileName":"visit.wav","contentType":"audio/mpeg"})", auth)
                  .status,
        422);

    // The untouched body still gets 201, not 200, so no refused attempt claimed the key K.
    EXPECT_EQ(send("POST", QStringLiteral("recordings/from-storage"), body, auth).status, 201);
}

TEST_F(ServiceEmulatorTest, SomeSignedURLsNameNoHeadersAndListsCarryWhatTheServiceSends)
{
    // With this set to 1, the first signed-URL answer lacks requiredHeaders and the second carries
    // it as null; a PUT with no headers is then accepted.
    emulator.setRequiredHeadersOmittedEvery(1);
    const QString access = QString::fromStdString(signIn()["access_token"]);
    const QList<QPair<QByteArray, QByteArray>> auth { { "Authorization", bearer(access) } };
    const QByteArray request = R"({"fileName":"visit.wav","contentType":"audio/wav"})";
    const json first = send("POST", QStringLiteral("recordings/upload-url"), request, auth).parsed();
    const json second = send("POST", QStringLiteral("recordings/upload-url"), request, auth).parsed();
    EXPECT_FALSE(first.contains("requiredHeaders"));
    EXPECT_TRUE(second.contains("requiredHeaders") && second["requiredHeaders"].is_null());
    ASSERT_EQ(send("PUT", QString::fromStdString(first["uploadUrl"]), "RIFF", {}).status, 200);

    // Two registrations of one storage path under different keys each create a recording; these
    // bodies leave out upload_timing, capture_quality and app_build.
    for (int i = 0; i < 2; ++i) {
        // The key is not "K" + std::to_string(i): g++ 12 at -O3 takes that concatenation for an overlapping
        // copy (a false -Wrestrict).
        const json registration = { { "storage_path", first["storagePath"] },
            { "idempotency_key", QStringLiteral("K%1").arg(i).toStdString() }, { "name", "visit.wav" },
            { "dictation", false }, { "duration", 2.5 }, { "recorded_at", "2026-01-01T09:00:00Z" },
            { "content_type", "audio/wav" }, { "upload_source", "macos" } };
        ASSERT_EQ(send("POST", QStringLiteral("recordings/from-storage"),
                      QByteArray::fromStdString(registration.dump()), auth)
                      .status,
            201);
    }
    const json list = send("GET", QStringLiteral("recordings?page=1&per_page=10"), {}, auth).parsed();
    ASSERT_EQ(list["recordings"].size(), 2u);
    // One listed entry has null processing_metadata and the other a string capture_quality,
    // although neither registration sent capture data.
    EXPECT_TRUE(list["recordings"][0]["processing_metadata"].is_null());
    EXPECT_TRUE(list["recordings"][1]["processing_metadata"]["capture_quality"].is_string());
}

TEST_F(ServiceEmulatorTest, RulesAnswerDelayHangOrDropAndRequestsAreCounted)
{
    // This canned 503 applies once; the next call reaches the normal handler, which sees no bearer
    // and answers 401.
    emulator.respond(QStringLiteral("auth/me"), 503, R"({"detail":"maintenance"})");
    EXPECT_EQ(send("GET", QStringLiteral("auth/me")).status, 503);
    EXPECT_EQ(send("GET", QStringLiteral("auth/me")).status, 401) << "a one-off rule is used up";

    // The delayed answer is still the normal 401, only later.
    emulator.delay(QStringLiteral("auth/me"), 300ms);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(send("GET", QStringLiteral("auth/me")).status, 401);
    EXPECT_GE(timer.elapsed(), 300);

    // A hung login never answers, so the 500 ms transfer timeout cancels the reply.
    emulator.hang(QStringLiteral("auth/login"));
    EXPECT_EQ(send("POST", QStringLiteral("auth/login"), "{}", {}, 500).error, QNetworkReply::OperationCanceledError);

    // The connection is closed without an answer.
    emulator.drop(QStringLiteral("auth/refresh"), -1);
    EXPECT_EQ(send("POST", QStringLiteral("auth/refresh"), "{}").error, QNetworkReply::RemoteHostClosedError);

    // Three GETs of auth/me: the canned 503, the plain 401 and the delayed one.
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), 3);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me"), "POST"), 0);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/login")), 1);
    // Three auth/me calls, one login and at least one refresh make five under the wildcard; this
    // test signed nothing in beforehand.
    EXPECT_GE(emulator.requestCount(QStringLiteral("auth/*")), 5);
}

TEST_F(ServiceEmulatorTest, HeldAnswersWaitForTheTestAndAreDecidedWhenLetGo)
{
    const json tokens = signIn();
    const QList<QPair<QByteArray, QByteArray>> auth
        = { { "Authorization", bearer(QString::fromStdString(tokens["access_token"])) } };
    emulator.hold(QStringLiteral("auth/me"));
    emulator.hold(QStringLiteral("recordings"));
    // Both requests are started without waiting so the two can be held at once.
    QNetworkReply *profile = start("GET", QStringLiteral("auth/me"), {}, auth);
    QNetworkReply *list = start("GET", QStringLiteral("recordings"), {}, auth);
    // Waits until the emulator has parked each request.
    ASSERT_TRUE(velmora::test::waitUntil(
        [&] {
            return emulator.heldCount(QStringLiteral("auth/me")) == 1
                && emulator.heldCount(QStringLiteral("recordings")) == 1;
        },
        60s));
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), 1) << "logged when it arrived";
    EXPECT_FALSE(profile->isFinished());

    // Decided when let go: the token expired while the answer was held.
    emulator.expireAccessTokens();
    // release returns how many answers it let go for the route.
    EXPECT_EQ(emulator.release(QStringLiteral("auth/me")), 1);
    EXPECT_EQ(emulator.heldCount(QStringLiteral("auth/me")), 0);
    EXPECT_EQ(sendAndWait(profile).status, 401);
    EXPECT_FALSE(list->isFinished()) << "each route is let go on its own";
    EXPECT_EQ(emulator.release(QStringLiteral("recordings")), 1);
    // The list was held across the expiry too, so it also answers 401.
    EXPECT_EQ(sendAndWait(list).status, 401);
    EXPECT_EQ(emulator.release(QStringLiteral("auth/me")), 0) << "nothing is held any more";
    EXPECT_EQ(send("GET", QStringLiteral("auth/me"), {}, auth).status, 401) << "a hold applies to its requests only";

    // A canned reply can be held too, and can leave the closing to the client, which closes once it has
    // taken the answer.
    ServiceEmulator::Rule rule;
    rule.route = QStringLiteral("auth/me");
    rule.reply = ServiceEmulator::Reply { 503, R"({"detail":"maintenance"})", {}, true };
    rule.held = true;
    emulator.addRule(rule);
    QNetworkReply *held = start("GET", QStringLiteral("auth/me"));
    ASSERT_TRUE(velmora::test::waitUntil([&] { return emulator.heldCount(QStringLiteral("auth/me")) == 1; }, 60s));
    // The wildcard matches auth/me, so the one held answer is let go.
    EXPECT_EQ(emulator.release(QStringLiteral("auth/*")), 1);
    const Answer answer = sendAndWait(held);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.parsed()["detail"], "maintenance");
    // The client closes the auth/me connection after reading, while the recordings connection
    // stays open.
    EXPECT_TRUE(velmora::test::waitUntil([&] { return emulator.closedByClient(QStringLiteral("auth/me")) == 1; }, 60s));
    EXPECT_EQ(emulator.closedByClient(QStringLiteral("recordings")), 0) << "kept alive";
}

TEST(ServiceEmulatorProgram, PrintsItsPortAndServes)
{
    QProcess program;
    // SERVICE_EMULATOR_PATH comes from the build; --password sets the password that the sign-in
    // below uses.
    program.start(QStringLiteral(SERVICE_EMULATOR_PATH), { QStringLiteral("--password"), QStringLiteral("secret-1") });
    ASSERT_TRUE(program.waitForReadyRead(10000));
    bool ok = false;
    // The first line of output must be the port number alone.
    const int port = program.readLine().trimmed().toInt(&ok);
    ASSERT_TRUE(ok);

    QNetworkAccessManager network;
    QNetworkRequest request { QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/auth/login").arg(port)) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply
        = network.post(request, R"({"email_or_username":"clinician@velmora.localhost","password":"secret-1"})");
    velmora::test::runSync([](QNetworkReply *r) -> QCoro::Task<void> { co_await qCoro(r).waitForFinished(); }(reply));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete reply;

    // terminate() asks the program to stop, and the test expects a normal exit with code 0.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
