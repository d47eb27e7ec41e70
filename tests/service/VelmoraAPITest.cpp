/*
 * Drives the service API client against an in-process service emulator, covering sign-in and
 * verification codes, how answers map to errors, token refresh, sign-out and its retried keychain
 * removal, redirects, uploads through a signed storage URL, listing and deletion, calls that
 * outlive their sign-in, and upload memory use. Coroutine tasks are run to completion by `settle`,
 * `failureOf` and `await`. These catch what a task throws so it can be classified with `apiError`
 * or `transportError`. The fixture registers accounts on the emulator and builds a client over a
 * fake token store. That store can fail writes, reads or clears of chosen keys, so each keychain
 * failure path can be triggered.
 */
#include "VelmoraCaptureCore/service/VelmoraAPI.h"
#include "Platform/Async.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/CachingTokenStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/TransportError.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include "tests/support/Coro.h"
#include "tests/support/FakeTokenStore.h"
#include "tests/support/Services.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;
using velmora::emulator::ServiceEmulator;
using Key = velmora::KeychainStore::Key;

namespace velmora {

// Printer that gtest finds by argument-dependent lookup, so failed comparisons of APIError show
// the kind number and the message.
inline void PrintTo(const APIError &error, std::ostream *out)
{
    *out << "APIError(" << int(error.kind()) << ", \"" << error.message().toStdString() << "\")";
}

namespace {

constexpr auto email = "clinician@example.test";
constexpr auto codedEmail = "coded@example.test";
constexpr auto password = "pw-for-tests";
constexpr auto code = "246810";

/// A token store whose write of one key fails, to stop a sequence of writes halfway.
class TokenStore : public test::FakeTokenStore
{
public:
    // A write to `failingKey` is counted but stores nothing and returns `failingStatus`. Writes to
    // other keys go to the base class.
    KeychainStatus write(const std::optional<QString> &value, Key key) override
    {
        if (failingKey == key) {
            ++writes;
            return failingStatus;
        }
        return FakeTokenStore::write(value, key);
    }

    // Copies the values under the base class's mutex, so a test thread can compare them while
    // keychain calls run elsewhere.
    std::map<Key, QString> snapshot()
    {
        std::lock_guard lock(mutex);
        return values;
    }

    // With a non-success `clearStatus` the clear is counted and every value is kept, which
    // imitates a keychain that refuses the removal.
    KeychainStatus clearReportingFailure() override
    {
        if (clearStatus == Keychain::success)
            return FakeTokenStore::clearReportingFailure();
        ++clears;
        return clearStatus;
    }

    // A read of `unreadableKey` is counted and returns no text with `unreadableStatus`. That is a
    // non-answer, not an absence.
    KeychainStore::Reading lookup(Key key) override
    {
        if (unreadableKey == key) {
            ++reads;
            return { std::nullopt, unreadableStatus };
        }
        return FakeTokenStore::lookup(key);
    }

    std::optional<Key> failingKey;
    KeychainStatus failingStatus = Keychain::accessDenied;
    /// Reads of this key get no text and this status.
    std::optional<Key> unreadableKey;
    KeychainStatus unreadableStatus = Keychain::failure;
    /// Not success: clearing removes nothing and answers this.
    KeychainStatus clearStatus = Keychain::success;
};

// Awaits the task inside a coroutine of its own and catches whatever it throws. On a throw
// `result` stays empty and `failure` holds the exception.
template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &failure)
{
    try {
        result = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}

// The same as the overload above, for tasks that produce no value.
QCoro::Task<void> settle(QCoro::Task<void> task, std::exception_ptr &failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}

// The shared runSync() never returns from a task that throws; these catch inside the task.

/// Runs a task to its end on the event loop and answers what it threw (none when it succeeded).
template<typename T> std::exception_ptr failureOf(QCoro::Task<T> task)
{
    // Stays null when the task completes normally.
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        test::runSync(settle(std::move(task), failure));
    } else {
        std::optional<T> result;
        test::runSync(settle(std::move(task), result, failure));
    }
    return failure;
}

/// Runs a task to its end on the event loop and answers its result, rethrowing what it threw.
template<typename T> T await(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        test::runSync(settle(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        test::runSync(settle(std::move(task), result, failure));
        if (failure)
            std::rethrow_exception(failure);
        // `result` is set here because `settle` only leaves it empty when `failure` is set, and
        // that case has already rethrown.
        return std::move(*result);
    }
}

// Rethrows to test the dynamic type. Returns nullopt both when there was no failure and when the
// failure was some other exception.
std::optional<APIError> apiError(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<TransportError> transportError(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const TransportError &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// Text for failure messages: an exception's `what()`, or "no failure" when the pointer is null.
std::string describe(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no failure";
}

/// Returns once every keychain call queued so far has run: they all go through one serial queue.
void drainKeychainQueue()
{
    // Queues a harmless write to a throwaway store behind all earlier keychain calls and waits for
    // it, so those calls have run by the time it returns.
    test::runSync(TokenStoring::writeAsync(std::make_shared<test::FakeTokenStore>(), std::nullopt, Key::account));
}

// Binds an ephemeral local port and returns it. The server is destroyed on return, so connections
// to that port are refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

class VelmoraAPITest : public ::testing::Test
{
protected:
    // Registers two accounts with the same password. Only the second has a verification code, so
    // only its sign-in is challenged.
    void SetUp() override
    {
        ASSERT_TRUE(emulator.isListening());
        emulator.addAccount(
            { QString::fromLatin1(email), {}, QString::fromLatin1(password), {}, ServiceEmulator::defaultProfile() });
        emulator.addAccount({ QString::fromLatin1(codedEmail), {}, QString::fromLatin1(password),
            QString::fromLatin1(code), ServiceEmulator::defaultProfile() });
        api = client(emulator.apiBaseURL());
    }

    /// A client of the service at base. Its limits on the wait for the next bytes are far above what a
    /// loaded machine takes; a test of a time-out gives a short one for the request that gets no answer.
    std::unique_ptr<VelmoraAPI> client(
        const QString &base, std::chrono::milliseconds apiLimit = 60s, std::chrono::milliseconds uploadLimit = 60s)
    {
        // Each client records sign-outs in a file inside the test's temporary directory, which
        // keeps runs apart.
        VelmoraAPI::Options options;
        options.base = QUrl(base);
        options.session = { apiLimit, 120s, true };
        options.uploadSession = { uploadLimit, 600s, false };
        options.signOutRecordFile = settingsFile();
        return std::make_unique<VelmoraAPI>(
            tokens, &issues,
            [this] {
                ++sessionExpiredCalls;
                signedInWhenExpired = api->isSignedIn();
            },
            options);
    }

    void signIn() { await(api->signIn(QString::fromLatin1(email), QString::fromLatin1(password))); }
    QString settingsFile() const { return settings.filePath(QStringLiteral("VelmoraCapture.conf")); }

    // Drains every issue reported so far, keeps the last in `lastIssue`, and returns how many
    // there were.
    int reportedIssues()
    {
        int count = 0;
        while (auto issue = reported.tryReceive()) {
            lastIssue = *issue;
            ++count;
        }
        return count;
    }

    ServiceEmulator emulator;
    QTemporaryDir settings;
    // Shared with every client the fixture builds, so tests can inspect and fail the same store
    // the client writes to.
    std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>();
    IssueReporter issues;
    IssueReporter::Stream reported = issues.subscribe();
    CaptureIssue lastIssue;
    std::unique_ptr<VelmoraAPI> api;
    int sessionExpiredCalls = 0;
    // Starts true so that a callback which saw the client signed out is visible as false.
    bool signedInWhenExpired = true;
};

// MARK: sign-in

TEST_F(VelmoraAPITest, SignInStoresTheTokenPairAndTheAccountAsGiven)
{
    // The email is typed in a different letter case from the registered account. It is still
    // accepted, and the name is stored exactly as typed.
    await(api->signIn(QStringLiteral("Clinician@Example.test"), QString::fromLatin1(password)));
    EXPECT_TRUE(api->isSignedIn());
    EXPECT_EQ(api->accountName(), QStringLiteral("Clinician@Example.test"));
    EXPECT_TRUE(tokens->values.count(Key::refreshToken));

    // The first request recorded is the login. It advertises the verification-code capability and
    // sends no bearer token.
    const auto login = emulator.requests().at(0);
    EXPECT_EQ(login.route, QStringLiteral("auth/login"));
    EXPECT_EQ(login.header("X-Velmora-Client-Capabilities"), "mfa");
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_FALSE(login.hasHeader("Authorization"));

    EXPECT_EQ(await(api->profile()).subscription->plan, QStringLiteral("tavro"));
}

TEST_F(VelmoraAPITest, SignInWithAVerificationCode)
{
    // The challenge arrives as an APIError that carries the token to send with the code. Nothing
    // is stored until the code is accepted.
    const auto challenge
        = apiError(failureOf(api->signIn(QString::fromLatin1(codedEmail), QString::fromLatin1(password))));
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->kind(), APIError::Kind::mfaRequired);
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_TRUE(tokens->snapshot().empty());

    EXPECT_EQ(apiError(failureOf(
                  api->verifyMFA(challenge->token(), QStringLiteral("000000"), QString::fromLatin1(codedEmail)))),
        APIError::mfaCodeRejected());
    await(api->verifyMFA(challenge->token(), QString::fromLatin1(code), QString::fromLatin1(codedEmail)));
    EXPECT_TRUE(api->isSignedIn());
    EXPECT_EQ(api->accountName(), QString::fromLatin1(codedEmail));
}

// Each row gives a status and body for the next login answer and the error expected, or none for a
// successful sign-in. The row names say how an answer is read.
TEST_F(VelmoraAPITest, SignInAnswersBecomeTheirErrors)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        std::optional<APIError> error; // none: signed in
    };
    const Case cases[] = {
        { "401", 401, R"({"detail":"Incorrect email or password"})", APIError::invalidCredentials() },
        { "403 is not a credentials failure", 403, R"({"detail":"Account locked"})",
            APIError::server(403, QStringLiteral("Account locked")) },
        { "only an access token", 200, R"({"access_token":"a"})",
            APIError::server(200, QStringLiteral("Unrecognised login response")) },
        { "a challenge wins over tokens", 200,
            R"({"mfa_required":true,"mfa_token":"m1","access_token":"a","refresh_token":"r"})",
            APIError::mfaRequired(QStringLiteral("m1")) },
        { "a challenge without its token is a grant", 200,
            R"({"mfa_required":true,"access_token":"a","refresh_token":"r"})", std::nullopt },
        { "500 with a validation body", 500, R"({"detail":[{"loc":["body","password"],"msg":"Field required"}]})",
            APIError::server(500, QStringLiteral("body.password: Field required")) },
    };
    // Each row starts signed out, so `isSignedIn` must equal the absence of an expected error.
    for (const auto &c : cases) {
        api->signOut();
        emulator.respond(QStringLiteral("auth/login"), c.status, c.body);
        const auto failure = failureOf(api->signIn(QString::fromLatin1(email), QString::fromLatin1(password)));
        EXPECT_EQ(apiError(failure), c.error) << c.name << ": " << describe(failure);
        EXPECT_EQ(api->isSignedIn(), !c.error) << c.name;
    }
    // The verification step's validation body is flattened to "location: message" in the same way
    // as a login's.
    emulator.respond(QStringLiteral("auth/login/mfa-verify"), 422,
        R"({"detail":[{"loc":["body","code"],"msg":"String too short"}]})");
    EXPECT_EQ(apiError(failureOf(api->verifyMFA(QStringLiteral("m"), QStringLiteral("1"), QStringLiteral("a")))),
        APIError::server(422, QStringLiteral("body.code: String too short")));
}

// Three ways of getting no answer all end as a failure to reach the service: a refused connection,
// a request that hangs past a 1.5 s limit, and a connection closed by the emulator.
TEST_F(VelmoraAPITest, SignInThatCannotReachTheServiceSaysSo)
{
    // A client aimed at a port nothing listens on, see `closedPort`.
    const auto offline = client(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(closedPort()));
    const auto refused
        = apiError(failureOf(offline->signIn(QString::fromLatin1(email), QString::fromLatin1(password))));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), QStringLiteral("Couldn't reach Velmora. Check your connection and try again."));

    emulator.hang(QStringLiteral("auth/login"));
    // A short limit only for this client, so the hang ends quickly.
    const auto impatient = client(emulator.apiBaseURL(), 1500ms);
    EXPECT_EQ(apiError(failureOf(impatient->signIn(QString::fromLatin1(email), QString::fromLatin1(password)))),
        APIError::unreachable())
        << "a service that never answers";

    emulator.drop(QStringLiteral("auth/login"), -1);
    EXPECT_EQ(apiError(failureOf(api->signIn(QString::fromLatin1(email), QString::fromLatin1(password)))),
        APIError::unreachable())
        << "a connection closed without an answer";
    EXPECT_FALSE(api->isSignedIn());
}

// The access token is written before the refresh token fails. The error reports the keychain
// status, the client is not signed in, what was written is later removed, and no issue is
// reported.
TEST_F(VelmoraAPITest, SignInWhoseKeychainWriteFailsHalfwayIsRolledBack)
{
    tokens->failingKey = Key::refreshToken;
    const auto failure = apiError(failureOf(api->signIn(QString::fromLatin1(email), QString::fromLatin1(password))));
    EXPECT_EQ(failure, APIError::keychain(Keychain::accessDenied));
    EXPECT_FALSE(api->isSignedIn()) << "the state matches the error";
    // Waits because the removal runs on the keychain queue after the error has already been
    // returned.
    EXPECT_TRUE(test::waitUntil([&] { return tokens->snapshot().empty(); }, 60s));
    EXPECT_EQ(reportedIssues(), 0);
}

// A refused removal is retried until the keychain accepts it, with waits that start at
// `removalRetry`. The second half signs in again while removals are still being refused and checks
// that no later retry removes the new sign-in.
TEST_F(VelmoraAPITest, ASignOutTakesEffectAtOnceAndItsRemovalIsTriedAgainUntilTheKeychainDoesIt)
{
    // Through the caching store the application uses, so a cache cannot bring the sign-in back.
    auto backing = std::make_unique<TokenStore>();
    TokenStore &keychain = *backing;
    // The fixture's store is dropped so that this client uses only the caching store built here.
    // Its null session-expiry callback is never called in this test.
    tokens = nullptr;
    auto caching = std::make_shared<CachingTokenStore>(std::move(backing));
    VelmoraAPI::Options options { QUrl(emulator.apiBaseURL()) };
    options.removalRetry = 20ms;
    options.signOutRecordFile = settingsFile();
    api = std::make_unique<VelmoraAPI>(caching, &issues, nullptr, options);
    signIn();

    keychain.clearStatus = Keychain::accessDenied;
    api->signOut();
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_FALSE(api->accountName());
    emulator.clearRequests();
    // Fails locally with notAuthenticated and sends nothing, because the cache already holds the
    // sign-out.
    EXPECT_EQ(apiError(failureOf(api->profile())), APIError::notAuthenticated());
    EXPECT_TRUE(emulator.requests().empty()) << "nothing is sent for the signed-out account";
    // Three refused clears prove the removal is being retried. The three items the sign-in wrote
    // are still in the keychain.
    ASSERT_TRUE(test::waitUntil([&] { return keychain.clears >= 3; }, 60s)) << "the removal is tried again";
    EXPECT_EQ(keychain.snapshot().size(), 3u);
    keychain.clearStatus = Keychain::success;
    EXPECT_TRUE(test::waitUntil([&] { return keychain.snapshot().empty(); }, 60s))
        << "once the keychain takes the removal, no part of the sign-in is left";

    // A sign-in while the removals are tried again is not removed by them.
    keychain.clearStatus = Keychain::accessDenied;
    const int before = keychain.clears;
    api->signOut();
    // At least two refused removals have run before the new sign-in starts.
    ASSERT_TRUE(test::waitUntil([&] { return keychain.clears >= before + 2; }, 60s));
    signIn();
    keychain.clearStatus = Keychain::success;
    const int clears = keychain.clears;
    // Had the removals gone on, the next would come after the wait that followed the last refused one, which
    // doubles from removalRetry: twice that on this thread's timers, then the serial keychain queue, let it
    // run whatever it would have done.
    const int refused = std::min(clears - before, 12);
    test::runSync(sleepFor(std::min<std::chrono::milliseconds>(2 * options.removalRetry * (1 << (refused - 1)), 120s)));
    drainKeychainQueue();
    // No clear happened after the sign-in, so its three items remain.
    EXPECT_EQ(keychain.clears, clears);
    EXPECT_EQ(keychain.snapshot().size(), 3u);
    EXPECT_TRUE(api->isSignedIn());
}

// Uses the real keychain, so it only runs where the required services are present.
TEST(KeychainSignOut, MissingItemsAreNotAFailure)
{
    VELMORA_REQUIRE_SERVICES();
    KeychainTokenStore keychain;
    ASSERT_EQ(keychain.write(QStringLiteral("a"), Key::accessToken), Keychain::success);
    EXPECT_EQ(keychain.clearReportingFailure(), Keychain::success) << "the refresh token and account were never there";
    EXPECT_FALSE(keychain.read(Key::accessToken));
    EXPECT_EQ(keychain.clearReportingFailure(), Keychain::success);
}

// MARK: authorised calls and token refresh

TEST_F(VelmoraAPITest, ConcurrentCallsMeetingUnauthorizedShareOneRefreshAndRetryOnce)
{
    signIn();
    emulator.expireAccessTokens();
    emulator.clearRequests();
    // Each call's first request is refused, and the client closes that connection once it has taken the
    // answer. The refresh's answer is held until all five have: every call meets its 401 while the refresh
    // runs, however slowly the machine sends and reads.
    ServiceEmulator::Rule refused;
    refused.route = QStringLiteral("auth/me");
    // The rule applies to the first five profile requests only, so the retries after the refresh
    // succeed.
    refused.times = 5;
    refused.reply = ServiceEmulator::Reply { 401, R"({"detail":"Not authenticated"})",
        { { "WWW-Authenticate", "Bearer" } }, true };
    emulator.addRule(refused);
    emulator.hold(QStringLiteral("auth/refresh"));

    std::vector<QCoro::Task<API::UserProfile>> calls;
    for (int i = 0; i < 5; ++i)
        calls.push_back(api->profile());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return emulator.closedByClient(QStringLiteral("auth/me")) == 5
                && emulator.heldCount(QStringLiteral("auth/refresh")) == 1;
        },
        60s));
    // Releasing the one held refresh lets all five calls finish.
    EXPECT_EQ(emulator.release(QStringLiteral("auth/refresh")), 1);
    for (auto &call : calls)
        EXPECT_TRUE(await(std::move(call)).subscription.has_value());

    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/refresh")), 1);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), 10) << "five rejected, five retried";
}

// Two queued 401s: the first triggers one refresh, and the second, on the retry, is not refreshed
// again. It becomes a server error carrying the second body's detail.
TEST_F(VelmoraAPITest, SecondUnauthorizedEndsAsAServerErrorWithTheSecondDetail)
{
    signIn();
    emulator.clearRequests();
    emulator.respond(QStringLiteral("auth/me"), 401, R"({"detail":"first"})");
    emulator.respond(QStringLiteral("auth/me"), 401, R"({"detail":"second"})");
    EXPECT_EQ(apiError(failureOf(api->profile())), APIError::server(401, QStringLiteral("second")));
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/refresh")), 1);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), 2);
}

// A revoked refresh token ends the session. The client signs out before the callback runs, so the
// callback sees it signed out. The tokens are then removed, and the next call is refused without a
// request.
TEST_F(VelmoraAPITest, RejectedRefreshSignsOutThenCallsSessionExpired)
{
    signIn();
    emulator.expireAccessTokens();
    emulator.revokeRefreshTokens();
    EXPECT_EQ(apiError(failureOf(api->profile())), APIError::sessionExpired());
    EXPECT_EQ(sessionExpiredCalls, 1);
    EXPECT_FALSE(signedInWhenExpired);
    EXPECT_TRUE(test::waitUntil([&] { return tokens->snapshot().empty(); }, 60s));

    emulator.clearRequests();
    EXPECT_EQ(apiError(failureOf(api->profile())), APIError::notAuthenticated());
    EXPECT_EQ(emulator.requests().size(), 0u) << "nothing is sent without a token";
}

// While a refresh's answer is held, the sign-in ends or is replaced. Whether that answer grants or
// rejects, the call ends with signInChanged, the stored tokens are left as they were, and no
// session expiry is reported.
TEST_F(VelmoraAPITest, RefreshCannotUndoASignOutOrANewerSignIn)
{
    enum class During { signOut, signInAgain };
    struct Case
    {
        const char *name;
        During during;
        bool refreshRejected;
    };
    const Case cases[] = {
        { "sign-out, refresh granted", During::signOut, false },
        { "sign-out, refresh rejected", During::signOut, true },
        { "newer sign-in, refresh granted", During::signInAgain, false },
        { "newer sign-in, refresh rejected", During::signInAgain, true },
    };
    // Each case begins from a fresh sign-in with expired access tokens, and with revoked refresh
    // tokens where the case asks for it.
    for (const auto &c : cases) {
        api->signOut();
        signIn();
        emulator.expireAccessTokens();
        if (c.refreshRejected)
            emulator.revokeRefreshTokens();
        emulator.hold(QStringLiteral("auth/refresh"));
        emulator.clearRequests();

        // The sign-out or the newer sign-in comes while the refresh's answer is held.
        auto call = api->profile();
        ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(QStringLiteral("auth/refresh")) == 1; }, 60s))
            << c.name;
        if (c.during == During::signOut) {
            api->signOut();
            ASSERT_TRUE(test::waitUntil([&] { return tokens->snapshot().empty(); }, 60s)) << c.name;
        } else {
            signIn();
        }
        const auto stored = tokens->snapshot();
        EXPECT_EQ(emulator.release(QStringLiteral("auth/refresh")), 1) << c.name;

        EXPECT_EQ(apiError(failureOf(std::move(call))), APIError::signInChanged()) << c.name;
        EXPECT_EQ(tokens->snapshot(), stored) << c.name << ": the refresh's answer changed nothing";
        EXPECT_EQ(sessionExpiredCalls, 0) << c.name;
    }
}

// A refresh answered with 500 fails the call and keeps the tokens. A refresh whose new refresh
// token cannot be written fails with the keychain status and reports one failed-write issue that
// carries that status.
TEST_F(VelmoraAPITest, RefreshFailuresKeepOrReport)
{
    signIn();
    const auto signedIn = tokens->snapshot();
    emulator.expireAccessTokens();
    emulator.respond(QStringLiteral("auth/refresh"), 500);
    EXPECT_EQ(apiError(failureOf(api->profile())), APIError::server(500));
    EXPECT_EQ(tokens->snapshot(), signedIn) << "a failed refresh leaves the tokens";

    // The access token is still expired, so this profile call refreshes again, and this time the
    // write of the refresh token fails.
    tokens->failingKey = Key::refreshToken;
    EXPECT_EQ(apiError(failureOf(api->profile())), APIError::keychain(Keychain::accessDenied));
    ASSERT_EQ(reportedIssues(), 1);
    EXPECT_EQ(lastIssue.code, CaptureIssue::Code::keychainWriteFailed);
    EXPECT_EQ(lastIssue.severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(lastIssue.metadata.value(QStringLiteral("status")), QString::number(Keychain::accessDenied));
}

// A token the keychain cannot read fails the call with keychainUnreadable. The message does not
// ask the user to sign in, no refresh is sent, the sign-in is kept, and once the keychain answers
// the same call succeeds.
TEST_F(VelmoraAPITest, ATokenTheKeychainCannotReadFailsTheCallForARetryWithoutSigningOut)
{
    struct Case
    {
        const char *name;
        Key unreadable;
        KeychainStatus status;
    };
    const Case cases[] = {
        { "access token, no answer", Key::accessToken, Keychain::failure },
        { "access token, no keychain service", Key::accessToken, Keychain::notAvailable },
        { "refresh token, no answer", Key::refreshToken, Keychain::failure },
        { "refresh token, access refused", Key::refreshToken, Keychain::accessDenied },
    };
    signIn();
    for (const auto &c : cases) {
        const auto signedIn = tokens->snapshot();
        // Only the refresh reads the refresh token: the service must have refused the access token.
        emulator.expireAccessTokens();
        tokens->unreadableKey = c.unreadable;
        tokens->unreadableStatus = c.status;
        emulator.clearRequests();

        const auto failure = apiError(failureOf(api->profile()));
        EXPECT_EQ(failure, APIError::keychainUnreadable(c.status)) << c.name;
        // Passes when there is no error at all or when the message does not mention signing in.
        EXPECT_FALSE(failure && failure->message().contains(QStringLiteral("sign in"), Qt::CaseInsensitive)) << c.name;
        EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/refresh")), 0) << c.name;
        EXPECT_EQ(tokens->snapshot(), signedIn) << c.name << ": the sign-in is kept";
        EXPECT_EQ(sessionExpiredCalls, 0) << c.name;

        // Once the keychain answers, the same call goes through.
        tokens->unreadableKey.reset();
        EXPECT_TRUE(await(api->profile()).subscription.has_value()) << c.name;
    }

    // A refresh token that is not there is a sign-in that is gone.
    emulator.expireAccessTokens();
    // Removes the refresh token through the fake store. A token that is absent, unlike one that is
    // unreadable, is treated as signed out.
    tokens->write(std::nullopt, Key::refreshToken);
    EXPECT_EQ(apiError(failureOf(api->profile())), APIError::notAuthenticated());
}

// A 307 to another origin fails at the transport level and reaches nothing there. A redirect to
// the same origin is followed.
TEST_F(VelmoraAPITest, AuthorisedCallsFollowSameOriginRedirectsOnly)
{
    signIn();
    ServiceEmulator elsewhere;
    ServiceEmulator::Rule toElsewhere;
    toElsewhere.route = QStringLiteral("auth/me");
    toElsewhere.reply
        = ServiceEmulator::Reply { 307, {}, { { "Location", (elsewhere.apiBaseURL() + "/auth/me").toUtf8() } } };
    emulator.addRule(toElsewhere);
    const auto failure = failureOf(api->profile());
    EXPECT_TRUE(transportError(failure)) << describe(failure);
    EXPECT_EQ(elsewhere.requests().size(), 0u) << "the bearer token never leaves the service's origin";

    ServiceEmulator::Rule sameOrigin = toElsewhere;
    sameOrigin.reply->headers = { { "Location", (emulator.apiBaseURL() + "/auth/me").toUtf8() } };
    emulator.addRule(sameOrigin);
    EXPECT_TRUE(await(api->profile()).subscription.has_value());
}

// MARK: upload, list and deletion

class VelmoraAPIUploadTest : public VelmoraAPITest
{
protected:
    // Writes a file of exactly `size` bytes in 64 KiB chunks of seeded random data, so the content
    // is the same on every run. A size of 5 MiB + 3 gives 80 full chunks and then 3 bytes. Returns
    // an upload description for that file with fixed metadata.
    VisitUpload visit(qint64 size, const QString &name = QStringLiteral("mac-20260311-091500.wav"))
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        QRandomGenerator random(11);
        for (qint64 written = 0; written < size; written += chunk.size()) {
            random.generate(chunk.begin(), chunk.end());
            file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
        }
        VisitUpload upload;
        upload.fileURL = QUrl::fromLocalFile(path);
        upload.duration = 754.5;
        upload.recordedAt = QDateTime(QDate(2026, 3, 11), QTime(9, 15, 0, 250), Qt::UTC);
        upload.idempotencyKey = QStringLiteral("6F1C2A9E-1111-4C2B-9E1A-0123456789AB");
        upload.retryCount = 2;
        return upload;
    }

    // Newest recorded request whose route starts with `route`, or nullopt when there is none.
    std::optional<ServiceEmulator::Request> lastRequest(const QString &route)
    {
        const auto all = emulator.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->route.startsWith(route))
                return *it;
        }
        return std::nullopt;
    }

    QTemporaryDir folder;
};

// The size is not a multiple of the chunk size, so the final partial chunk is exercised. The
// storage PUT carries no bearer token, and the file the emulator stored hashes the same as the
// original.
TEST_F(VelmoraAPIUploadTest, UploadStreamsTheFileAndRegistersIt)
{
    signIn();
    const VisitUpload upload = visit(5 * 1024 * 1024 + 3);
    const QString id = await(api->upload(upload));

    const auto put = lastRequest(QStringLiteral("upload/"));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->method, "PUT");
    EXPECT_EQ(put->header("Content-Type"), "audio/wav");
    EXPECT_FALSE(put->header("X-Upload-Id").isEmpty()) << "the required header is carried";
    EXPECT_FALSE(put->hasHeader("Authorization"));

    const auto registration = lastRequest(QStringLiteral("recordings/from-storage"));
    ASSERT_TRUE(registration);
    const json body = registration->bodyJSON();
    QFile stored(emulator.storedFilePath(QString::fromStdString(body.at("storage_path"))));
    QFile original(upload.fileURL.toLocalFile());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(stored.readAll(), QCryptographicHash::Sha256),
        QCryptographicHash::hash(original.readAll(), QCryptographicHash::Sha256));

    // The registration body has exactly ten fields. The two optional ones checked below are left
    // out.
    EXPECT_EQ(body.size(), 10u) << body.dump();
    EXPECT_EQ(body.at("name"), "mac-20260311-091500.wav");
    EXPECT_EQ(body.at("idempotency_key"), upload.idempotencyKey.toStdString());
    EXPECT_EQ(body.at("recorded_at"), "2026-03-11T09:15:00Z");
    EXPECT_EQ(body.at("upload_source"), "macos");
    EXPECT_FALSE(body.contains("note_template_ids"));
    EXPECT_FALSE(body.contains("capture_quality"));
    const json &timing = body.at("upload_timing");
    EXPECT_EQ(timing.at("bytes_transferred"), 5 * 1024 * 1024 + 3);
    EXPECT_EQ(timing.at("retry_count"), 2);
    EXPECT_EQ(timing.at("upload_path"), "direct");
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    EXPECT_TRUE(utc.match(QString::fromStdString(timing.at("transfer_start"))).hasMatch());
    const int64_t total = timing.at("total_upload_ms");
    const int64_t sum = int64_t(timing.at("step1_duration_ms")) + int64_t(timing.at("step2_duration_ms"));
    // The total may exceed the sum of the two step durations by at most one millisecond.
    EXPECT_GE(total, sum);
    EXPECT_LE(total, sum + 1);

    ASSERT_EQ(emulator.recordings().size(), 1u);
    EXPECT_EQ(emulator.recordings()[0].at("id"), id.toStdString());
}

// A storage that wants no headers says so by leaving "requiredHeaders" out or sending it as null.
TEST_F(VelmoraAPIUploadTest, SignedURLsWithoutRequiredHeadersStillUpload)
{
    emulator.setRequiredHeadersOmittedEvery(1);
    signIn();
    const QString first = await(api->upload(visit(1000)));
    VisitUpload second = visit(1000);
    second.idempotencyKey = QStringLiteral("second");
    const QString other = await(api->upload(second));
    EXPECT_NE(first, other);
    EXPECT_EQ(emulator.recordings().size(), 2u);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 2);
}

// Each of these upload URLs is rejected as malformed before anything is sent, to storage or to
// registration.
TEST_F(VelmoraAPIUploadTest, UnsafeUploadURLsAreMalformedAndNothingIsSent)
{
    signIn();
    const VisitUpload upload = visit(1024);
    for (const char *url : { "ftp://storage.example/upload", "http://storage.example/upload", "file:///etc/passwd",
             "https:///no-host", "http://127.0.0.1.example/upload", "not a url at all", "http://[::1", "" }) {
        emulator.setUploadURLOverride(QString::fromLatin1(url));
        EXPECT_EQ(apiError(failureOf(api->upload(upload))), APIError::server(0, QStringLiteral("Malformed upload URL")))
            << url;
    }
    EXPECT_EQ(emulator.requestCount(QStringLiteral("upload/*")), 0);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 0);
}

// Headers the service asks for are applied, with its content type replacing the client's.
// Credentials, a header value with a line break, and an invalid name are dropped. Host, Connection
// and Content-Length appear once and keep the transfer's own values.
TEST_F(VelmoraAPIUploadTest, RequiredHeadersAreTakenOnlyWhenSafe)
{
    signIn();
    emulator.setExtraRequiredHeaders({
        { QStringLiteral("Content-Type"), QStringLiteral("audio/x-wav") },
        { QStringLiteral("X-Storage-Class"), QStringLiteral("standard") },
        { QStringLiteral("Authorization"), QStringLiteral("Bearer from-the-service") },
        { QStringLiteral("cookie"), QStringLiteral("session=1") },
        { QStringLiteral("Host"), QStringLiteral("elsewhere.example") },
        { QStringLiteral("Connection"), QStringLiteral("close") },
        { QStringLiteral("X-Split"), QStringLiteral("a\r\nX-Injected: 1") },
        { QStringLiteral("X Bad Name"), QStringLiteral("1") },
    });
    await(api->upload(visit(2048)));

    const auto put = lastRequest(QStringLiteral("upload/"));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->header("Content-Type"), "audio/x-wav") << "the service's content type replaces ours";
    EXPECT_EQ(put->header("X-Storage-Class"), "standard");
    EXPECT_EQ(put->header("Host"), QStringLiteral("127.0.0.1:%1").arg(emulator.port()).toUtf8());
    for (const QByteArray name : { "Authorization", "Cookie", "X-Split", "X-Injected", "X Bad Name" })
        EXPECT_FALSE(put->hasHeader(name)) << name.constData();
    for (const QByteArray name : { "Host", "Connection", "Content-Length" }) {
        EXPECT_EQ(std::count_if(put->headers.cbegin(), put->headers.cend(),
                      [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; }),
            1)
            << name.constData() << " is the transfer's own, once";
    }
}

// A storage refusal or redirect fails as an upload error with that status. Registration is never
// sent, and the redirect target receives nothing.
TEST_F(VelmoraAPIUploadTest, RejectedOrRedirectedTransferSendsNoRegistration)
{
    signIn();
    ServiceEmulator elsewhere;
    const QByteArray location = (elsewhere.webAppURL() + "/upload/x").toUtf8();
    struct Case
    {
        const char *name;
        ServiceEmulator::Reply reply;
    };
    const Case cases[] = {
        { "403", { 403, "<Error>SignatureDoesNotMatch</Error>", { { "Content-Type", "application/xml" } } } },
        { "redirect", { 307, {}, { { "Location", location } } } },
    };
    for (const auto &c : cases) {
        ServiceEmulator::Rule rule;
        rule.route = QStringLiteral("upload/*");
        rule.reply = c.reply;
        emulator.addRule(rule);
        EXPECT_EQ(apiError(failureOf(api->upload(visit(4096)))), APIError::upload(c.reply.status)) << c.name;
    }
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 0);
    EXPECT_EQ(elsewhere.requests().size(), 0u);
}

// A 3 s limit on uploads only. The time-out stays a transport error, and its text names neither
// the signed URL's signature nor the host.
TEST_F(VelmoraAPIUploadTest, TransferTimeOutIsTheTransportFailureAndNamesNoURL)
{
    signIn();
    emulator.hang(QStringLiteral("upload/*"));
    const auto impatient = client(emulator.apiBaseURL(), 60s, 3s);
    const auto failure = failureOf(impatient->upload(visit(4096)));
    const auto transport = transportError(failure);
    ASSERT_TRUE(transport) << describe(failure);
    EXPECT_EQ(transport->code(), QNetworkReply::TimeoutError) << "not turned into unreachable";
    EXPECT_FALSE(QString::fromUtf8(transport->what()).contains(QStringLiteral("signature")));
    EXPECT_FALSE(QString::fromUtf8(transport->what()).contains(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 0);
}

// An HTTPS upload URL aimed at the emulator's plain-HTTP port fails the TLS handshake. The
// emulator records no upload request.
TEST_F(VelmoraAPIUploadTest, SecureUploadURLNeverFallsBackToPlainText)
{
    signIn();
    // The emulator speaks plain HTTP: a TLS handshake with it must fail, not carry on without TLS.
    emulator.setUploadURLOverride(QStringLiteral("https://127.0.0.1:%1/upload/x").arg(emulator.port()));
    const auto failure = failureOf(api->upload(visit(4096)));
    const auto transport = transportError(failure);
    ASSERT_TRUE(transport) << describe(failure);
    EXPECT_EQ(transport->code(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("upload/*")), 0);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/from-storage")), 0);
}

// The list comes back newest first and is requested as page 1 of 10. After a deletion it shrinks,
// and a second deletion of the same recording gets 404.
TEST_F(VelmoraAPIUploadTest, RecentRecordingsAndDeletion)
{
    signIn();
    const QString older = await(api->upload(visit(1000, QStringLiteral("mac-20260311-080000.wav"))));
    VisitUpload second = visit(1000, QStringLiteral("mac-20260311-090000.wav"));
    second.idempotencyKey = QStringLiteral("second");
    const QString newer = await(api->upload(second));

    const auto list = await(api->recentRecordings(10));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, newer);
    EXPECT_EQ(list[1].id, older);
    EXPECT_EQ(list[1].name, QStringLiteral("mac-20260311-080000.wav"));
    EXPECT_EQ(lastRequest(QStringLiteral("recordings"))->query, "page=1&per_page=10");

    await(api->deleteRecording(newer));
    EXPECT_EQ(await(api->recentRecordings(10)).size(), 1);
    EXPECT_EQ(
        apiError(failureOf(api->deleteRecording(newer))), APIError::server(404, QStringLiteral("Recording not found")));

    emulator.clearRequests();
    for (const char *id : { "", "..", "." }) {
        EXPECT_EQ(apiError(failureOf(api->deleteRecording(QString::fromLatin1(id)))),
            APIError::server(0, QStringLiteral("Malformed recording URL")))
            << id;
    }
    EXPECT_EQ(emulator.requests().size(), 0u);
}

// A call made while one clinician was signed in and answered after another signed in on this computer.
TEST_F(VelmoraAPIUploadTest, ACallAnsweredAfterItsSignInEndedIsNeitherRefreshedNorSentAgainForTheNextAccount)
{
    constexpr auto colleague = "colleague@example.test";
    emulator.addAccount(
        { QString::fromLatin1(colleague), {}, QString::fromLatin1(password), {}, ServiceEmulator::defaultProfile() });
    const QString clinician = QString::fromLatin1(email);

    enum class Call { deletion, recentList, profile, uploadURL, storage, registration };
    enum class Answer { success, unauthorized, serverError, unauthorizedWhileStillSignedIn };
    struct Case
    {
        const char *name;
        Call call;
        QByteArray method;
        QString route; // empty: the recording the deletion names
    };
    const Case calls[] = {
        { "delete", Call::deletion, "DELETE", {} },
        { "recent list", Call::recentList, "GET", QStringLiteral("recordings") },
        { "profile", Call::profile, "GET", QStringLiteral("auth/me") },
        { "upload URL", Call::uploadURL, "POST", QStringLiteral("recordings/upload-url") },
        { "storage", Call::storage, "PUT", QStringLiteral("upload/*") },
        { "registration", Call::registration, "POST", QStringLiteral("recordings/from-storage") },
    };
    const std::pair<Answer, const char *> answers[] = {
        { Answer::success, "2xx after the switch" },
        { Answer::unauthorized, "401 after the switch" },
        { Answer::serverError, "500 after the switch" },
        { Answer::unauthorizedWhileStillSignedIn, "401 while still signed in" },
    };
    int visits = 0;
    for (const Case &call : calls) {
        for (const auto &[answer, answerName] : answers) {
            SCOPED_TRACE(std::string(call.name) + ", " + answerName);
            api->signOut();
            signIn();
            // Zero-padded to two digits, so for example the third visit is named with "03". Each
            // file name and idempotency key is unique.
            VisitUpload upload = visit(1000, QStringLiteral("mac-20260311-0915%1.wav").arg(++visits, 2, 10, QChar(u'0')));
            upload.idempotencyKey = QStringLiteral("visit-%1").arg(visits);
            QString route = call.route;
            if (call.call == Call::deletion)
                route = QStringLiteral("recordings/") + await(api->upload(upload));
            const auto before = tokens->snapshot();
            emulator.clearRequests();

            const bool switches = answer != Answer::unauthorizedWhileStillSignedIn;
            ServiceEmulator::Rule rule;
            rule.method = call.method;
            rule.route = route;
            // Held only when the sign-in is going to switch. The reply is replaced only when the
            // answer is not success.
            rule.held = switches;
            if (answer != Answer::success)
                rule.reply = ServiceEmulator::Reply { answer == Answer::serverError ? 500 : 401, {}, {}, false };
            emulator.addRule(rule);

            std::exception_ptr failure;
            std::optional<QList<API::RecordingSummary>> list;
            std::optional<API::UserProfile> profile;
            std::optional<QString> registeredID;
            // Builds the task for this row's call. Every upload step, from upload URL to
            // registration, runs through a full upload.
            QCoro::Task<void> settled = [&] {
                switch (call.call) {
                case Call::deletion:
                    // Drops the 11 characters of "recordings/" to recover the id.
                    return settle(api->deleteRecording(route.mid(11)), failure);
                case Call::recentList:
                    return settle(api->recentRecordings(10), list, failure);
                case Call::profile:
                    return settle(api->profile(), profile, failure);
                case Call::uploadURL:
                case Call::storage:
                case Call::registration:
                    break;
                }
                return settle(api->upload(upload), registeredID, failure);
            }();

            std::map<Key, QString> colleagues;
            if (switches) {
                ASSERT_TRUE(test::waitUntil([&] { return emulator.heldCount(route) == 1; }, 60s));
                api->signOut();
                await(api->signIn(QString::fromLatin1(colleague), QString::fromLatin1(password)));
                colleagues = tokens->snapshot();
                EXPECT_EQ(emulator.release(route), 1);
            }
            // Runs the call to its end only after the switch, so its answer arrives for a sign-in
            // that has already been replaced.
            test::runSync(std::move(settled));

            for (const ServiceEmulator::Request &request : emulator.requests()) {
                if (request.route != u"auth/login") {
                    EXPECT_NE(request.account, QString::fromLatin1(colleague))
                        << request.method.toStdString() << " " << request.route.toStdString();
                }
            }
            const int sent = emulator.requestCount(route, call.method);
            if (switches) {
                EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/refresh")), 0);
                EXPECT_EQ(sent, 1) << "sent once, never again";
                EXPECT_EQ(tokens->snapshot(), colleagues) << "the next account's tokens are left as they were";
                // Deletion, list, profile and the final registration step must return a success
                // that answers the account that asked. The upload's earlier steps, upload URL and
                // storage, expect signInChanged even on a 2xx.
                const bool counts = answer == Answer::success
                    && (call.call == Call::deletion || call.call == Call::recentList || call.call == Call::profile
                        || call.call == Call::registration);
                if (counts)
                    EXPECT_EQ(failure, nullptr) << describe(failure) << ": a success answers the account that asked";
                else
                    EXPECT_EQ(apiError(failure), APIError::signInChanged());
            } else if (call.call == Call::storage) {
                // Storage knows no sign-in: its refusal is the upload's, with nothing refreshed.
                EXPECT_EQ(apiError(failure), APIError::upload(401));
                EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/refresh")), 0);
            } else {
                // Without a switch, a 401 from the service is refreshed once, using the refresh
                // token stored before the call, and the request is sent a second time.
                EXPECT_EQ(failure, nullptr) << describe(failure) << ": refreshed and sent once more";
                EXPECT_EQ(sent, 2);
                const auto refreshes = emulator.requests();
                const auto refresh = std::find_if(refreshes.begin(), refreshes.end(),
                    [](const ServiceEmulator::Request &r) { return r.route == u"auth/refresh"; });
                ASSERT_NE(refresh, refreshes.end());
                EXPECT_EQ(QString::fromStdString(refresh->bodyJSON().at("refresh_token")), before.at(Key::refreshToken));
                EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/refresh")), 1);
            }
            const std::size_t registered = emulator.recordings(QString::fromLatin1(colleague)).size();
            EXPECT_EQ(registered, 0u) << "nothing is registered to the next account";
            // Rules are cleared so they do not carry over into the next run.
            emulator.clearRules();
        }
    }
    EXPECT_FALSE(emulator.recordings(clinician).empty());
}

// The client's peak memory while it uploads a file far larger than any buffer it may hold. Runs in a
// child process of its own, with the address sanitizer's quarantine off so that freed buffers are not
// counted as growth.
TEST_F(VelmoraAPIUploadTest, MemoryDoesNotGrowWithTheFileSize)
{
    // Re-runs this test binary, filtered to the probe, as a child process with the probe's
    // environment variable set. It passes when the child exits with 0 and reports one passed test
    // within 240 s.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_UPLOAD_MEMORY_PROBE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=UploadMemoryProbe.*") });
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Reads one "<field> <number> kB" line from the process status file and returns the number. For
// "VmHWM:   52000 kB" it returns 52000. Returns -1 if the file cannot be opened or the field is
// absent.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

class UploadMemoryProbe : public VelmoraAPIUploadTest
{
};

// Skipped unless started by the parent test. Uploads a 160 MiB file and requires the peak resident
// size to grow by less than 32 MiB (32 × 1024 KiB) from the reset just before the upload.
TEST_F(UploadMemoryProbe, PeakGrowthStaysSmall)
{
    if (!qEnvironmentVariableIsSet("VELMORA_UPLOAD_MEMORY_PROBE"))
        GTEST_SKIP() << "runs inside MemoryDoesNotGrowWithTheFileSize";
    constexpr qint64 size = 160 * 1024 * 1024;
    signIn();
    const VisitUpload upload = visit(size);
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        ASSERT_TRUE(reset.open(QIODevice::WriteOnly));
        reset.write("5"); // peak resident size := current
    }
    const qint64 before = statusKilobytes("VmHWM:");
    await(api->upload(upload));
    const qint64 growth = statusKilobytes("VmHWM:") - before;
    std::printf("peak growth %lld KiB for a %lld MiB file\n", (long long)growth, (long long)(size >> 20));
    EXPECT_LT(growth, 32 * 1024);
}

} // namespace
} // namespace velmora
