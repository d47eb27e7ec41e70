#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"

#include "Platform/BundleInfo.h"
#include "VelmoraCaptureCore/diagnostics/AppVersion.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/EventThrottle.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/diagnostics/IssueTelemetry.h"

#include "ClientRecorder.h"
#include "LoopbackReceiver.h"
#include "Printers.h"
#include "support/Coro.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using velmora::CaptureIssue;
using velmora::CrashReport;
using velmora::CrashReporting;
using velmora::CrashReportingClient;
using velmora::test::ClientRecorder;
using velmora::test::LoopbackReceiver;
using velmora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString redacted = QStringLiteral("[REDACTED]");
const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJl");

QString serviceHost()
{
    return QUrl(velmora::BundleInfo::apiBaseURL()).host();
}

TEST(CrashReportingTest, ConfiguresTheClientForThisApplication)
{
    CrashReportingClient::Options options;
    options.sendDefaultPII = true;
    options.captureFailedHTTPRequests = true;
    options.tracesSampleRate = 1.0;
    options.environment = QStringLiteral("development");
    CrashReporting::configure(options);

    EXPECT_EQ(options.dsn, velmora::BundleInfo::crashReportingEndpoint());
    EXPECT_EQ(options.releaseName, velmora::AppVersion::releaseName());
    EXPECT_TRUE(options.releaseName.startsWith(QStringLiteral("velmora-linux@")));
    EXPECT_EQ(options.distribution, velmora::AppVersion::build());
    EXPECT_FALSE(options.sendDefaultPII);
    EXPECT_FALSE(options.captureFailedHTTPRequests);
    EXPECT_TRUE(options.enableAutoSessionTracking);
    EXPECT_TRUE(options.enableAppHangTracking);
    EXPECT_EQ(options.appHangTimeoutInterval, 2.0);
    EXPECT_EQ(options.tracesSampleRate, 0.0);
    EXPECT_EQ(options.maxBreadcrumbs, 50);
    EXPECT_TRUE(options.enableLogs);
    EXPECT_EQ(options.environment, QStringLiteral("production"));

    // The callbacks are the scrubbers.
    ASSERT_TRUE(options.beforeSend && options.beforeSendLog);
    CrashReport::Event event;
    event.message = CrashReport::Message { QStringLiteral("token ") + jwt, {}, {} };
    EXPECT_EQ(options.beforeSend(event).message->formatted, QStringLiteral("token [REDACTED_JWT]"));
    EXPECT_EQ(options.beforeSendLog({ CrashReport::Level::info, jwt, {}, {} }).body, QStringLiteral("[REDACTED_JWT]"));
}

TEST(CrashReportingTest, ScrubValueJudgesEveryTextByItsKey)
{
    struct Case
    {
        const char *key;
        QVariant value;
        QVariant expected;
    };
    const QDateTime date = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const Case cases[] = {
        { "recordingID", QStringLiteral("ABCD1234"), QStringLiteral("****1234") },
        { "recordingID", QStringLiteral("1234"), redacted },
        { "accessToken", QStringLiteral("anything"), redacted },
        { "note", QStringLiteral("see https://x.example/a?sig=1"),
            QStringLiteral("see https://x.example/a?[REDACTED]") },
        { "accessToken", 42, 42 },
        { "password", true, true },
        { "duration", 1.5, 1.5 },
        { "recordingID", QStringList { QStringLiteral("ABCD1234"), QStringLiteral("EFGH5678") },
            QVariantList { QStringLiteral("****1234"), QStringLiteral("****5678") } },
        { "recordingID", QVariantList { QStringLiteral("ABCD1234"), 7, QVariantList { QStringLiteral("WXYZ0000") } },
            QVariantList { QStringLiteral("****1234"), 7, QVariantList { QStringLiteral("****0000") } } },
        { "outer",
            QVariantMap { { QStringLiteral("userId"), QStringLiteral("user-98765") },
                { QStringLiteral("device"), QStringLiteral("Built-in") } },
            QVariantMap { { QStringLiteral("userId"), QStringLiteral("****8765") },
                { QStringLiteral("device"), QStringLiteral("Built-in") } } },
        { "device", date, redacted },
        { "device", QVariant(), redacted },
        { "device", QByteArray("raw"), redacted },
        { "device", QUrl(QStringLiteral("https://x.example/?token=1")), redacted },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(CrashReporting::scrubValue(QString::fromLatin1(c.key), c.value), c.expected);
    }
}

TEST(CrashReportingTest, BreadcrumbURLKeepsPathsOnlyForTheServiceAPI)
{
    const QString host = serviceHost();
    struct Case
    {
        QString url;
        QString expected;
    };
    const Case cases[] = {
        { QStringLiteral("https://") + host + QStringLiteral("/api/v1/recordings/ABC?cursor=2#frag"),
            QStringLiteral("https://") + host + QStringLiteral("/api/v1/recordings/ABC") },
        { QStringLiteral("https://user:pw@") + host + QStringLiteral(":8443/api/v1/x?token=1"),
            QStringLiteral("https://") + host + QStringLiteral("/api/v1/x") },
        { QStringLiteral("https://storage.example.net/bucket/visit.wav?X-Signature=abc"),
            QStringLiteral("https://storage.example.net") },
        { QStringLiteral("http://alice:secret@other.example.org:8080/path"),
            QStringLiteral("http://other.example.org") },
        { QStringLiteral("storage.example.net/bucket"), redacted },
        { QStringLiteral("mailto:alice@example.com"), redacted },
        { QStringLiteral("https://exa mple.com/x"), redacted },
        { QString(), redacted },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(CrashReporting::breadcrumbURL(c.url), c.expected);
    }
}

TEST(CrashReportingTest, ScrubEventKeepsOnlyWhatMayLeave)
{
    CrashReport::Event event;
    event.user = CrashReport::User { QStringLiteral("INSTALL-ID"), QStringLiteral("alice@example.com"),
        QStringLiteral("alice"), QStringLiteral("203.0.113.7"), { { QStringLiteral("plan"), QStringLiteral("pro") } } };
    event.request = CrashReport::Request { QStringLiteral("https://x.example/?code=1"), QStringLiteral("POST"),
        { { QStringLiteral("Authorization"), QStringLiteral("Bearer abc") } }, QStringLiteral("password=hunter2") };
    event.message = CrashReport::Message { QStringLiteral("Upload to https://s.example/v.wav?sig=1 failed"),
        QStringLiteral("Upload to %s failed"), { QStringLiteral("https://s.example/v.wav?sig=1") } };
    CrashReport::Exception withValue;
    withValue.type = QStringLiteral("APIError");
    withValue.value = QStringLiteral("refresh ") + jwt;
    CrashReport::Exception withoutValue;
    withoutValue.type = QStringLiteral("SIGSEGV");
    event.exceptions = { withValue, withoutValue };

    const QString apiURL = QStringLiteral("https://") + serviceHost() + QStringLiteral("/api/v1/recordings?page=2");
    CrashReport::Breadcrumb http;
    http.type = QStringLiteral("http");
    http.message = QStringLiteral("GET ") + apiURL;
    http.data = QVariantMap { { QStringLiteral("url"), apiURL }, { QStringLiteral("status_code"), 200 } };
    CrashReport::Breadcrumb httpElsewhere = http;
    httpElsewhere.data = QVariantMap { { QStringLiteral("url"), QStringLiteral("https://s.example/v.wav?sig=1") } };
    CrashReport::Breadcrumb httpNumberURL = http;
    httpNumberURL.data = QVariantMap { { QStringLiteral("url"), 7 } };
    CrashReport::Breadcrumb httpObjectURL = http;
    httpObjectURL.data = QVariantMap { { QStringLiteral("url"), QDateTime::currentDateTimeUtc() } };
    CrashReport::Breadcrumb plain;
    plain.category = QStringLiteral("delivery");
    plain.data = QVariantMap { { QStringLiteral("url"), apiURL },
        { QStringLiteral("recordingID"), QStringLiteral("REC-12345678") } };
    event.breadcrumbs = { http, httpElsewhere, httpNumberURL, httpObjectURL, plain };

    event.extra = QVariantMap { { QStringLiteral("recordingID"),
                                    QStringList { QStringLiteral("REC-AAAA1111"), QStringLiteral("REC-BBBB2222") } },
        { QStringLiteral("details"),
            QVariantMap {
                { QStringLiteral("password"), QStringLiteral("hunter2") }, { QStringLiteral("attempt"), 3 } } },
        { QStringLiteral("url"), QStringLiteral("https://s.example/v.wav") } };
    event.tags = QMap<QString, QString> { { QStringLiteral("capture.code"), QStringLiteral("uploadFailed") },
        { QStringLiteral("authToken"), QStringLiteral("abc") } };

    const CrashReport::Event scrubbed = CrashReporting::scrubEvent(event);

    EXPECT_EQ(scrubbed.user, (CrashReport::User { QStringLiteral("INSTALL-ID"), {}, {}, {}, {} }));
    EXPECT_FALSE(scrubbed.request);
    ASSERT_TRUE(scrubbed.message);
    EXPECT_EQ(scrubbed.message->formatted, QStringLiteral("Upload to https://s.example/v.wav?[REDACTED] failed"));
    EXPECT_TRUE(scrubbed.message->messageTemplate.isEmpty());
    EXPECT_TRUE(scrubbed.message->parameters.isEmpty());
    EXPECT_EQ(scrubbed.exceptions[0].value, QStringLiteral("refresh [REDACTED_JWT]"));
    EXPECT_EQ(scrubbed.exceptions[1].value, QString());

    const QString host = serviceHost();
    EXPECT_EQ(scrubbed.breadcrumbs[0].message,
        QStringLiteral("GET https://") + host + QStringLiteral("/api/v1/recordings?[REDACTED]"));
    EXPECT_EQ(scrubbed.breadcrumbs[0].data->value(QStringLiteral("url")),
        QStringLiteral("https://") + host + QStringLiteral("/api/v1/recordings"));
    EXPECT_EQ(scrubbed.breadcrumbs[0].data->value(QStringLiteral("status_code")), 200);
    EXPECT_EQ(scrubbed.breadcrumbs[1].data->value(QStringLiteral("url")), QStringLiteral("https://s.example"));
    EXPECT_EQ(scrubbed.breadcrumbs[2].data->value(QStringLiteral("url")), 7);
    EXPECT_EQ(scrubbed.breadcrumbs[3].data->value(QStringLiteral("url")), redacted);
    EXPECT_EQ(scrubbed.breadcrumbs[4].data->value(QStringLiteral("url")), redacted);
    EXPECT_EQ(scrubbed.breadcrumbs[4].data->value(QStringLiteral("recordingID")), QStringLiteral("****5678"));

    EXPECT_EQ(scrubbed.extra->value(QStringLiteral("recordingID")),
        (QVariantList { QStringLiteral("****1111"), QStringLiteral("****2222") }));
    EXPECT_EQ(scrubbed.extra->value(QStringLiteral("details")),
        (QVariantMap { { QStringLiteral("password"), redacted }, { QStringLiteral("attempt"), 3 } }));
    EXPECT_EQ(scrubbed.extra->value(QStringLiteral("url")), redacted);
    EXPECT_EQ(scrubbed.tags->value(QStringLiteral("capture.code")), QStringLiteral("uploadFailed"));
    EXPECT_EQ(scrubbed.tags->value(QStringLiteral("authToken")), redacted);

    CrashReport::Event anonymous;
    anonymous.user = CrashReport::User { {}, QStringLiteral("alice@example.com"), {}, {}, {} };
    EXPECT_FALSE(CrashReporting::scrubEvent(anonymous).user);
}

TEST(CrashReportingTest, ScrubLogScrubsTextsAndLeavesOtherValues)
{
    CrashReport::LogEntry entry { CrashReport::Level::warning, QStringLiteral("Signed in with ") + jwt,
        { { QStringLiteral("accessToken"), QStringLiteral("abc") }, { QStringLiteral("attempts"), 3 },
            { QStringLiteral("tokenCount"), 5 }, { QStringLiteral("recordingID"), QStringLiteral("REC-12345678") },
            { QStringLiteral("online"), true } },
        {} };
    const CrashReport::LogEntry scrubbed = CrashReporting::scrubLog(entry);
    EXPECT_EQ(scrubbed.body, QStringLiteral("Signed in with [REDACTED_JWT]"));
    EXPECT_EQ(scrubbed.attributes.value(QStringLiteral("accessToken")), redacted);
    EXPECT_EQ(scrubbed.attributes.value(QStringLiteral("attempts")), 3);
    EXPECT_EQ(scrubbed.attributes.value(QStringLiteral("tokenCount")), 5);
    EXPECT_EQ(scrubbed.attributes.value(QStringLiteral("recordingID")), QStringLiteral("****5678"));
    EXPECT_EQ(scrubbed.attributes.value(QStringLiteral("online")), true);
    EXPECT_EQ(scrubbed.level, CrashReport::Level::warning);
}

class CrashReportingClientFixture : public ::testing::Test
{
protected:
    void TearDown() override { CrashReportingClient::shutdown(); }

    // The application's own configuration, pointed at the receiver and a private spool.
    std::shared_ptr<CrashReportingClient> startClient(const QString &dsn)
    {
        CrashReportingClient::Options options;
        CrashReporting::configure(options);
        options.dsn = dsn;
        options.enableAppHangTracking = false;
        m_recorder.attach(options);
        return CrashReportingClient::start(options, m_folder.path() + QStringLiteral("/CrashReports"));
    }

    QTemporaryDir m_folder;
    ClientRecorder m_recorder;
};

TEST_F(CrashReportingClientFixture, AMilestoneLeavesAScrubbedBreadcrumbAndLogEntry)
{
    LoopbackReceiver receiver;
    auto client = startClient(receiver.dsn());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    CrashReporting::milestone(QStringLiteral("delivery"),
        QStringLiteral("Uploading to https://s.example/v.wav?sig=abc"),
        { { QStringLiteral("recordingID"), QStringLiteral("REC-12345678") },
            { QStringLiteral("attempt"), QStringLiteral("2") } });

    const auto crumbs = client->breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1);
    EXPECT_EQ(crumbs[0].level, CrashReport::Level::info);
    EXPECT_EQ(crumbs[0].category, QStringLiteral("delivery"));
    EXPECT_EQ(crumbs[0].message, QStringLiteral("Uploading to https://s.example/v.wav?[REDACTED]"));
    EXPECT_GE(crumbs[0].timestamp, before);
    const QVariantMap data { { QStringLiteral("recordingID"), QStringLiteral("****5678") },
        { QStringLiteral("attempt"), QStringLiteral("2") } };
    EXPECT_EQ(crumbs[0].data, data);

    ASSERT_TRUE(waitUntil([&] { return m_recorder.entries().size() == 1; }));
    const CrashReport::LogEntry entry = m_recorder.entries().first();
    EXPECT_EQ(entry.level, CrashReport::Level::info);
    EXPECT_EQ(entry.body, crumbs[0].message);
    EXPECT_EQ(entry.attributes, data);
}

TEST_F(CrashReportingClientFixture, WithoutAnAddressMilestonesAndIssuesLeaveNothing)
{
    auto client = startClient(QString());
    ASSERT_FALSE(client->isEnabled());
    CrashReporting::milestone(QStringLiteral("visit"), QStringLiteral("Visit started"));

    velmora::IssueReporter reporter;
    velmora::EventThrottle throttle;
    auto bridge = velmora::IssueTelemetry::start(
        reporter, [] { return CrashReportingClient::current(); }, throttle,
        [] { return QDateTime::currentDateTimeUtc(); });
    reporter.report(
        CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::mixFailed, QStringLiteral("Mix failed.")));
    waitUntil([] { return false; }, 300ms);
    bridge.reset();

    EXPECT_TRUE(client->breadcrumbs().isEmpty());
    EXPECT_TRUE(m_recorder.entries().isEmpty());
    EXPECT_TRUE(m_recorder.events().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_folder.path() + QStringLiteral("/CrashReports")));

    CrashReportingClient::shutdown();
    CrashReporting::milestone(QStringLiteral("visit"), QStringLiteral("No client at all"));
}

// A keychain stand-in: answers or not, keeps what is written unless told to fail.
struct FakeKeychain
{
    bool answers = true;
    bool keepsWrites = true;
    std::optional<QString> stored;
    int reads = 0;
    int writes = 0;

    CrashReporting::InstallIdentifierStore store()
    {
        return { [this] {
                    ++reads;
                    return CrashReporting::InstallIdentifierStore::Reading { answers, answers ? stored : std::nullopt };
                },
            [this](const QString &identifier) {
                ++writes;
                if (keepsWrites)
                    stored = identifier;
            } };
    }
};

TEST_F(CrashReportingClientFixture, TheInstallIdentifierIsMadeOnceAndKeptInTheKeychain)
{
    auto client = startClient(LoopbackReceiver().dsn());
    FakeKeychain keychain;
    CrashReporting::identifyInstall(keychain.store(), *client);
    ASSERT_TRUE(keychain.stored);
    const QString identifier = *keychain.stored;
    EXPECT_EQ(identifier, identifier.toUpper());
    EXPECT_FALSE(QUuid::fromString(identifier).isNull());
    EXPECT_EQ(client->user(), (CrashReport::User { identifier, {}, {}, {}, {} }));

    // The next launch finds it.
    client->setUser(std::nullopt);
    CrashReporting::identifyInstall(keychain.store(), *client);
    EXPECT_EQ(keychain.writes, 1);
    EXPECT_EQ(client->user()->identifier, identifier);
}

TEST_F(CrashReportingClientFixture, WithoutAKeychainAnswerReportsCarryNoUser)
{
    auto client = startClient(LoopbackReceiver().dsn());
    FakeKeychain keychain;
    keychain.answers = false;
    CrashReporting::identifyInstall(keychain.store(), *client);
    EXPECT_FALSE(client->user());
    EXPECT_EQ(keychain.writes, 0);

    // A keychain that answers but keeps nothing: the new identifier still serves this run.
    FakeKeychain forgetful;
    forgetful.keepsWrites = false;
    CrashReporting::identifyInstall(forgetful.store(), *client);
    ASSERT_TRUE(client->user());
    EXPECT_EQ(forgetful.writes, 1);

    // A disabled client never touches the keychain.
    auto disabled = startClient(QString());
    FakeKeychain untouched;
    CrashReporting::identifyInstall(untouched.store(), *disabled);
    EXPECT_EQ(untouched.reads, 0);
}

TEST_F(CrashReportingClientFixture, NothingThatLeavesTheProcessCarriesASecret)
{
    LoopbackReceiver receiver;
    auto client = startClient(receiver.dsn());
    client->setUser(CrashReport::User {
        QStringLiteral("INSTALL-0001"), QStringLiteral("alice@example.com"), {}, QStringLiteral("203.0.113.7"), {} });

    const QString signedURL = QStringLiteral("https://storage.example.net/b/visit.wav?X-Signature=5ecretsig&Expires=1");
    const QString recordingID = QStringLiteral("REC-FULLID-9876");
    CrashReporting::milestone(QStringLiteral("session"), QStringLiteral("Signed in with ") + jwt,
        { { QStringLiteral("password"), QStringLiteral("hunter2") }, { QStringLiteral("recordingID"), recordingID } });

    CrashReport::Breadcrumb http;
    http.type = QStringLiteral("http");
    http.data = QVariantMap { { QStringLiteral("url"), signedURL },
        { QStringLiteral("authCode"), QStringLiteral("424242") } };
    client->addBreadcrumb(http);

    CrashReport::Event event;
    event.message = CrashReport::Message { QStringLiteral("Verify https://") + serviceHost()
            + QStringLiteral("/api/v1/verify?code=424242 Bearer b3arertok3n"),
        {}, {} };
    event.user = CrashReport::User { QStringLiteral("INSTALL-0001"), QStringLiteral("alice@example.com"), {}, {}, {} };
    event.request = CrashReport::Request { signedURL, QStringLiteral("PUT"),
        { { QStringLiteral("Authorization"), QStringLiteral("Bearer b3arertok3n") } },
        QStringLiteral("password=hunter2") };
    CrashReport::Exception exception;
    exception.type = QStringLiteral("APIError");
    exception.value = QStringLiteral("refresh failed for ") + jwt;
    event.exceptions = { exception };
    event.extra = QVariantMap { { QStringLiteral("uploadURL"), signedURL },
        { QStringLiteral("recordingID"), recordingID },
        { QStringLiteral("nested"), QVariantMap { { QStringLiteral("refreshToken"), QStringLiteral("r3fresh") } } } };
    event.tags = QMap<QString, QString> { { QStringLiteral("secret"), QStringLiteral("t4gsecret") } };
    client->captureEvent(event);
    client->log(CrashReport::Level::error, QStringLiteral("PUT ") + signedURL,
        { { QStringLiteral("accessToken"), jwt }, { QStringLiteral("recordingID"), recordingID } });

    velmora::IssueReporter reporter;
    velmora::EventThrottle throttle;
    auto bridge = velmora::IssueTelemetry::start(
        reporter, [] { return CrashReportingClient::current(); }, throttle,
        [] { return QDateTime::currentDateTimeUtc(); });
    reporter.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::uploadFailed,
        QStringLiteral("Upload to ") + signedURL + QStringLiteral(" failed."),
        { { QStringLiteral("recordingID"), recordingID },
            { QStringLiteral("error"), QStringLiteral("PUT ") + signedURL },
            { QStringLiteral("userPassword"), QStringLiteral("hunter2") } }));

    ASSERT_TRUE(waitUntil([&] { return m_recorder.entries().size() == 3; }, 10s));
    client->flush();
    ASSERT_TRUE(waitUntil(
        [&] {
            size_t entries = 0;
            for (const auto &item : receiver.items("log"))
                entries += item.payload["items"].size();
            return receiver.items("event").size() == 2 && entries == 3;
        },
        10s));
    bridge.reset();

    const QByteArray everything = receiver.allBytes();
    for (const char *secret : { "eyJhbGciOiJIUzI1NiJ9", "hunter2", "424242", "5ecretsig", "X-Signature", "b3arertok3n",
             "r3fresh", "t4gsecret", "REC-FULLID", "alice@example.com", "203.0.113.7" })
        EXPECT_FALSE(everything.contains(secret)) << secret;
    // What may leave does.
    EXPECT_TRUE(everything.contains("INSTALL-0001"));
    EXPECT_TRUE(everything.contains("****9876"));
    EXPECT_TRUE(everything.contains("uploadFailed"));
}

} // namespace
