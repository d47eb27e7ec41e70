#include "Platform/CrashReportingClient.h"
#include "Platform/CrashDSN.h"
#include "Platform/CrashRecord.h"
#include "Platform/CrashSpool.h"

#include "LoopbackReceiver.h"
#include "Printers.h"
#include "support/Coro.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/stat.h>

using velmora::CrashDSN;
using velmora::CrashReport;
using velmora::CrashReportingClient;
using velmora::CrashSpool;
using velmora::test::LoopbackReceiver;
using velmora::test::waitUntil;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

CrashReportingClient::Options optionsFor(const QString &dsn)
{
    CrashReportingClient::Options options;
    options.dsn = dsn;
    options.releaseName = QStringLiteral("velmora-linux@1.2+34");
    options.distribution = QStringLiteral("34");
    options.enableLogs = true;
    return options;
}

// An address where nothing listens: sends fail at once and the spool keeps what it has.
QString deadDSN()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://deadkey@127.0.0.1:%1/1").arg(port);
}

CrashReport::Event messageEvent(CrashReport::Level level, const QString &text)
{
    CrashReport::Event event;
    event.level = level;
    event.message = CrashReport::Message { text, {}, {} };
    return event;
}

void spin(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

class CrashReportingClientTest : public ::testing::Test
{
protected:
    void TearDown() override { CrashReportingClient::shutdown(); }

    QString spool() const { return m_folder.path() + QStringLiteral("/data/VelmoraCapture/CrashReports"); }
    QStringList spooled() const { return CrashSpool(spool()).envelopes(); }

    QTemporaryDir m_folder;
};

TEST(CrashDSNTest, NamesTheEnvelopeEndpointAndItsKey)
{
    struct Case
    {
        const char *dsn;
        const char *endpoint; // nullptr: not usable
        const char *key;
    };
    const Case cases[] = {
        { "https://abc123@reports.example.org/42", "https://reports.example.org/api/42/envelope/", "abc123" },
        { "http://abc@127.0.0.1:9000/sub/path/7", "http://127.0.0.1:9000/sub/path/api/7/envelope/", "abc" },
        { "https://abc:oldsecret@reports.example.org/5/", "https://reports.example.org/api/5/envelope/", "abc" },
        { "", nullptr, nullptr },
        { "reports.example.org/42", nullptr, nullptr },
        { "ftp://abc@reports.example.org/42", nullptr, nullptr },
        { "https://reports.example.org/42", nullptr, nullptr },
        { "https://abc@reports.example.org/", nullptr, nullptr },
        { "https://abc@/42", nullptr, nullptr },
        { "https://abc@reports.example.org/42?x=1", nullptr, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dsn);
        const auto dsn = CrashDSN::parse(QString::fromLatin1(c.dsn));
        ASSERT_EQ(dsn.has_value(), c.endpoint != nullptr);
        if (!dsn)
            continue;
        EXPECT_EQ(dsn->envelopeURL().toString(), QString::fromLatin1(c.endpoint));
        EXPECT_EQ(dsn->publicKey(), QString::fromLatin1(c.key));
        EXPECT_TRUE(dsn->authHeaderValue(QStringLiteral("client/1")).contains("_key=" + QByteArray(c.key)));
        EXPECT_FALSE(dsn->publicText().contains(QStringLiteral("oldsecret")));
    }
}

TEST_F(CrashReportingClientTest, WithoutAnAddressNothingIsRecordedWrittenOrSent)
{
    for (const QString &dsn : { QString(), QStringLiteral("not an address") }) {
        auto client = CrashReportingClient::start(optionsFor(dsn), spool());
        EXPECT_FALSE(client->isEnabled());
        client->addBreadcrumb({});
        client->log(CrashReport::Level::error, QStringLiteral("entry"));
        EXPECT_TRUE(client->captureEvent({}).isEmpty());
        client->setUser(CrashReport::User { QStringLiteral("ID"), {}, {}, {}, {} });
        client->flush();
        EXPECT_TRUE(client->breadcrumbs().isEmpty());
        client->close();
        EXPECT_FALSE(QFileInfo::exists(spool()));
    }
}

TEST_F(CrashReportingClientTest, SendsEventsAsEnvelopesAuthenticatedWithTheKey)
{
    LoopbackReceiver receiver;
    auto options = optionsFor(receiver.dsn());
    CrashReportingClient client(options, spool());
    client.setUser(CrashReport::User { QStringLiteral("INSTALL-ID"), {}, {}, {}, {} });
    client.addBreadcrumb({ CrashReport::Level::info, QStringLiteral("visit"), QStringLiteral("Visit started"), {},
        QVariantMap { { QStringLiteral("mode"), QStringLiteral("visit") } }, {} });
    CrashReport::Event event = messageEvent(CrashReport::Level::error, QStringLiteral("Mix failed"));
    event.fingerprint = { QStringLiteral("capture"), QStringLiteral("mixFailed"), QStringLiteral("defect") };
    event.tags = QMap<QString, QString> { { QStringLiteral("capture.code"), QStringLiteral("mixFailed") } };
    event.extra = QVariantMap { { QStringLiteral("attempt"), 2 } };
    const QString id = client.captureEvent(event);
    ASSERT_EQ(id.size(), 32);

    ASSERT_TRUE(waitUntil([&] { return !receiver.items("event").isEmpty(); }));
    const auto &request = *std::find_if(
        receiver.requests().cbegin(), receiver.requests().cend(), [](const LoopbackReceiver::Request &r) {
            return !LoopbackReceiver::envelopeItems(r.body).isEmpty()
                && LoopbackReceiver::envelopeItems(r.body).first().header["type"] == "event";
        });
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/envelope/");
    EXPECT_TRUE(request.headers.value(CrashDSN::authHeaderName().toLower()).contains("_key=publickey0123"));

    const json header = LoopbackReceiver::envelopeHeader(request.body);
    EXPECT_EQ(header["event_id"], id.toStdString());
    EXPECT_EQ(header["dsn"], receiver.dsn().toStdString());
    EXPECT_TRUE(header.contains("sent_at"));
    const auto items = LoopbackReceiver::envelopeItems(request.body);
    ASSERT_EQ(items.size(), 1);
    const json &payload = items[0].payload;
    EXPECT_EQ(payload["event_id"], id.toStdString());
    EXPECT_EQ(payload["level"], "error");
    EXPECT_EQ(payload["release"], "velmora-linux@1.2+34");
    EXPECT_EQ(payload["dist"], "34");
    EXPECT_EQ(payload["environment"], "production");
    EXPECT_EQ(payload["message"]["formatted"], "Mix failed");
    EXPECT_EQ(payload["fingerprint"], json({ "capture", "mixFailed", "defect" }));
    EXPECT_EQ(payload["tags"]["capture.code"], "mixFailed");
    EXPECT_EQ(payload["extra"]["attempt"], 2);
    EXPECT_EQ(payload["user"], json({ { "id", "INSTALL-ID" } }));
    ASSERT_EQ(payload["breadcrumbs"]["values"].size(), 1u);
    EXPECT_EQ(payload["breadcrumbs"]["values"][0]["category"], "visit");
    EXPECT_EQ(payload["breadcrumbs"]["values"][0]["data"]["mode"], "visit");
    // The item header's length is the payload's exact byte count.
    const QByteArray body = request.body;
    const qsizetype itemHeaderEnd = body.indexOf('\n', body.indexOf('\n') + 1);
    EXPECT_EQ(body.mid(itemHeaderEnd + 1).size() - 1, items[0].header["length"].get<qsizetype>());

    ASSERT_TRUE(waitUntil([&] { return spooled().isEmpty(); }));
}

TEST_F(CrashReportingClientTest, KeepsTheNewestBreadcrumbsOnly)
{
    auto options = optionsFor(deadDSN());
    options.maxBreadcrumbs = 50;
    CrashReportingClient client(options, spool());
    for (int i = 0; i < 60; ++i)
        client.addBreadcrumb({ CrashReport::Level::info, QStringLiteral("visit"), QString::number(i), {}, {}, {} });
    const auto crumbs = client.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 50);
    EXPECT_EQ(crumbs.first().message, QStringLiteral("10"));
    EXPECT_EQ(crumbs.last().message, QStringLiteral("59"));
    EXPECT_TRUE(crumbs.first().timestamp.isValid());
}

TEST_F(CrashReportingClientTest, EveryEventAndLogEntryPassesItsCallbackBeforeItIsWritten)
{
    auto options = optionsFor(deadDSN());
    std::atomic<int> events = 0;
    std::atomic<int> entries = 0;
    options.beforeSend = [&](CrashReport::Event event) {
        ++events;
        event.message = CrashReport::Message { QStringLiteral("scrubbed event"), {}, {} };
        return event;
    };
    options.beforeSendLog = [&](CrashReport::LogEntry entry) {
        ++entries;
        entry.body = QStringLiteral("scrubbed entry");
        return entry;
    };
    CrashReportingClient client(options, spool());
    client.captureEvent(messageEvent(CrashReport::Level::warning, QStringLiteral("secret-event")));
    client.log(CrashReport::Level::info, QStringLiteral("secret-entry"), { { QStringLiteral("n"), 1 } });
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return events == 1 && entries == 1 && spooled().size() >= 2; }));
    client.close();

    QByteArray everything;
    for (const QString &name : spooled())
        everything += *CrashSpool(spool()).read(name);
    EXPECT_TRUE(everything.contains("scrubbed event"));
    EXPECT_TRUE(everything.contains("scrubbed entry"));
    EXPECT_FALSE(everything.contains("secret-"));
}

TEST_F(CrashReportingClientTest, TheSpoolIsPrivateWhateverTheUmask)
{
    const mode_t previous = ::umask(0);
    {
        CrashReportingClient client(optionsFor(deadDSN()), spool());
        client.captureEvent({});
        ASSERT_TRUE(waitUntil([&] { return !spooled().isEmpty(); }));
    }
    ::umask(previous);
    EXPECT_EQ(modeOf(spool()), 0700u);
    EXPECT_EQ(modeOf(QFileInfo(spool()).path()), 0700u);
    for (const QString &name : QDir(spool()).entryList(QDir::Files))
        EXPECT_EQ(modeOf(spool() + QLatin1Char('/') + name), 0600u) << name.toStdString();
}

TEST_F(CrashReportingClientTest, WhatCouldNotBeSentIsSentAtTheNextStart)
{
    LoopbackReceiver failing(503);
    {
        auto options = optionsFor(failing.dsn());
        options.enableAutoSessionTracking = true;
        CrashReportingClient client(options, spool());
        client.captureEvent(messageEvent(CrashReport::Level::error, QStringLiteral("first run")));
        ASSERT_TRUE(waitUntil([&] { return !failing.requests().isEmpty(); }));
        // The failed try holds the rest back for a while instead of hammering the service.
        spin(300ms);
        EXPECT_EQ(failing.requests().size(), 1);
    }
    EXPECT_GE(spooled().size(), 3); // session opened, the event, session exited

    LoopbackReceiver receiver;
    CrashReportingClient client(optionsFor(receiver.dsn()), spool());
    ASSERT_TRUE(waitUntil([&] { return spooled().isEmpty(); }));
    const auto events = receiver.items("event");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].payload["message"]["formatted"], "first run");
    const auto sessions = receiver.items("session");
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[0].payload["status"], "ok");
    EXPECT_EQ(sessions[0].payload["init"], true);
    EXPECT_EQ(sessions[1].payload["status"], "exited");
    EXPECT_EQ(sessions[1].payload["errors"], 1);
}

TEST_F(CrashReportingClientTest, ARefusedEnvelopeIsDroppedNotRetried)
{
    LoopbackReceiver refusing(400);
    CrashReportingClient client(optionsFor(refusing.dsn()), spool());
    client.captureEvent({});
    ASSERT_TRUE(waitUntil([&] { return !refusing.requests().isEmpty() && spooled().isEmpty(); }));
}

TEST_F(CrashReportingClientTest, TheSpoolKeepsTheNewestWithinItsLimits)
{
    // A clock that stands still: every envelope is added within one millisecond, as in a fast build.
    CrashSpool spoolFolder(spool(), [] { return qint64(1'700'000'000'000); });
    QStringList names;
    for (int i = 0; i < CrashSpool::maxEnvelopes + 5; ++i)
        names.append(*spoolFolder.add(QByteArray::number(i)));
    EXPECT_EQ(spoolFolder.envelopes(), names.mid(5)) << "kept and listed in the order they were added";

    // The next launch, with the clock set back: its envelopes still come after the earlier ones.
    CrashSpool relaunched(spool(), [] { return qint64(1'600'000'000'000); });
    const QString later = *relaunched.add("later");
    EXPECT_EQ(relaunched.envelopes().last(), later);
    EXPECT_EQ(relaunched.envelopes().first(), names.at(6)) << "the oldest went to make room";

    const QByteArray large(CrashSpool::maxBytes / 3, 'x');
    for (int i = 0; i < 3; ++i)
        spoolFolder.add(large);
    const QStringList left = spoolFolder.envelopes();
    qint64 total = 0;
    for (const QString &name : left)
        total += spoolFolder.read(name)->size();
    EXPECT_LE(total, CrashSpool::maxBytes);
    EXPECT_EQ(*spoolFolder.read(left.last()), large);
}

TEST_F(CrashReportingClientTest, AStalledGUIThreadIsReportedAsAHang)
{
    LoopbackReceiver receiver;
    auto options = optionsFor(receiver.dsn());
    options.enableAppHangTracking = true;
    // Long beside what a busy machine keeps this thread off its core, so that only the stalls below count.
    options.appHangTimeoutInterval = 2.0;
    std::atomic<int> reported { 0 };
    options.beforeSend = [&reported](CrashReport::Event event) {
        ++reported;
        return event;
    };
    auto client = CrashReportingClient::start(options, spool());

    // A short stall is no hang.
    QThread::msleep(600);
    QCoreApplication::processEvents();
    // A hang lasts until the watchdog has reported it, however late it gets to look.
    QElapsedTimer stalled;
    stalled.start();
    while (stalled.elapsed() < 2000 || (reported == 0 && stalled.elapsed() < 60000))
        QThread::msleep(10);
    ASSERT_TRUE(waitUntil([&] { return !receiver.items("event").isEmpty(); }));
    const auto events = receiver.items("event");
    ASSERT_EQ(events.size(), 1);
    const json &exception = events[0].payload["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "ApplicationHang");
    EXPECT_EQ(exception["mechanism"]["type"], "apphang");

    // One stall, one report.
    spin(1000ms);
    EXPECT_EQ(receiver.items("event").size(), 1);
    EXPECT_EQ(reported, 1);
}

TEST(CrashRecordParseTest, ReadsWhatTheHandlerGotToWrite)
{
    // An empty record is a run that did not crash.
    EXPECT_FALSE(velmora::CrashRecord::parse(QByteArray()));
    EXPECT_FALSE(velmora::CrashRecord::parse("velmora-crash-record 1\nrelease velmora-linux@1+2\n"));

    // A handler cut short still leaves a usable record.
    const auto cut = velmora::CrashRecord::parse("velmora-crash-record 1\nrelease velmora-linux@1.0+7\nenvironment "
                                                 "production\nsession S1\nimage 0x1000 0x2000 abcd my app\nsignal "
                                                 "11\ncode 1\naddress 0x10\npc 0x1234\nframe 0x1234\nframe 0x12");
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->complete);
    EXPECT_EQ(cut->signal, SIGSEGV);
    EXPECT_EQ(cut->frames, (QList<quint64> { 0x1234, 0x12 }));
    ASSERT_EQ(cut->images.size(), 1);
    EXPECT_EQ(cut->images[0].fileName, QStringLiteral("my app"));
    EXPECT_EQ(cut->images[0].buildID, QStringLiteral("abcd"));
    const CrashReport::Event event = cut->event();
    EXPECT_EQ(event.level, CrashReport::Level::fatal);
    EXPECT_EQ(event.release, QStringLiteral("velmora-linux@1.0+7"));
    EXPECT_EQ(event.exceptions.first().type, QStringLiteral("SIGSEGV"));
    EXPECT_FALSE(event.user);

    // The faulting instruction leads the stack even when the unwinder missed it.
    const auto unwound = velmora::CrashRecord::parse("signal 6\npc 0x99\nframe 0x12\nuser ABC\nend\n");
    ASSERT_TRUE(unwound);
    EXPECT_TRUE(unwound->complete);
    EXPECT_EQ(unwound->frames, (QList<quint64> { 0x99, 0x12 }));
    EXPECT_EQ(unwound->event().user->identifier, QStringLiteral("ABC"));
}

struct CrashCase
{
    const char *kind;
    int signal;
    const char *name;
};

class CrashRecordTest : public CrashReportingClientTest, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(CrashRecordTest, ACrashLeavesARecordThatTheNextStartSends)
{
    const CrashCase crash = GetParam();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(VELMORA_CRASHING_CHILD),
        { spool(), deadDSN(), QString::fromLatin1(crash.kind),
            QStringLiteral("0F0E0D0C-AAAA-BBBB-CCCC-123456789ABC") });
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), crash.signal);

    const QStringList records = CrashSpool(spool()).crashRecords();
    ASSERT_EQ(records.size(), 1);
    QFile record(records.first());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray text = record.readAll();
    EXPECT_TRUE(text.contains("signal " + QByteArray::number(crash.signal) + "\n"));
    EXPECT_TRUE(text.endsWith("end\n"));
    EXPECT_EQ(modeOf(records.first()), 0600u);

    LoopbackReceiver receiver;
    auto options = optionsFor(receiver.dsn());
    options.releaseName = QStringLiteral("velmora-linux@10.0+100");
    CrashReportingClient client(options, spool());
    ASSERT_TRUE(waitUntil([&] { return !receiver.items("event").isEmpty() && receiver.items("session").size() >= 2; }))
        << receiver.allBytes().toStdString();
    const json event = receiver.items("event").first().payload;
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "velmora-linux@9.9+99"); // the release that crashed
    EXPECT_EQ(event["user"]["id"], "0F0E0D0C-AAAA-BBBB-CCCC-123456789ABC");
    const json &exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], crash.name);
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_GE(exception["stacktrace"]["frames"].size(), 3u);
    EXPECT_FALSE(event["debug_meta"]["images"].empty());
    for (const json &image : event["debug_meta"]["images"])
        EXPECT_EQ(image["code_file"].get<std::string>().find('/'), std::string::npos);

    const auto sessions = receiver.items("session");
    EXPECT_TRUE(std::any_of(sessions.cbegin(), sessions.cend(),
        [](const LoopbackReceiver::Item &item) { return item.payload["status"] == "crashed"; }));
    EXPECT_TRUE(CrashSpool(spool()).crashRecords().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashRecordTest,
    ::testing::Values(CrashCase { "segv", SIGSEGV, "SIGSEGV" }, CrashCase { "abort", SIGABRT, "SIGABRT" },
        CrashCase { "fpe", SIGFPE, "SIGFPE" }),
    [](const auto &info) { return std::string(info.param.kind); });

} // namespace
