/*
 * Tests the update feed from both ends. FeedSigner makes an Ed25519 key with OpenSSL and wraps
 * payloads in the JSON envelope that UpdateController::readFeed checks, and the table tests feed
 * it good and broken feeds, build pairs and URL/key pairs. The AppUpdaterTest fixture serves
 * signed feeds from a ServiceEmulator and builds each AppUpdater with a factory that points its
 * controller at the emulator's loopback feed URL. Its visit-in-progress callback reads
 * m_visitInProgress at each call, so a test can flip it between steps to refuse checks or hold a
 * notice until visitEnded().
 */
#include "VelmoraCaptureCore/app/AppUpdater.h"

#include "Platform/BundleInfo.h"
#include "Platform/UpdateController.h"
#include "support/Coro.h"
#include "support/Services.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace velmora {
namespace {

using Update = UpdateController::Update;

/// An Ed25519 key pair that signs feeds the way the release tooling does.
class FeedSigner
{
public:
    // Each signer makes a fresh key pair, so two instances never share a key; the "signed by
    // another key" row depends on this.
    FeedSigner()
    {
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &m_key);
        EVP_PKEY_CTX_free(context);
    }
    // Copies are deleted because the destructor frees m_key, and a copy would free the same key
    // twice.
    ~FeedSigner() { EVP_PKEY_free(m_key); }
    FeedSigner(const FeedSigner &) = delete;
    FeedSigner &operator=(const FeedSigner &) = delete;

    QString publicKey() const
    {
        // An Ed25519 public key is 32 raw bytes, whose base64 is 44 characters; that text is what
        // decodePublicKey and UpdateController::make are given here.
        QByteArray raw(32, '\0');
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()), &size);
        return QString::fromLatin1(raw.toBase64());
    }

    QByteArray signature(const QByteArray &payload) const
    {
        // Ed25519 signs the message itself in one pass, which is why EVP_DigestSignInit gets no
        // digest and a single EVP_DigestSign produces the 64-byte signature over the raw payload
        // bytes, not their base64.
        QByteArray signature(64, '\0');
        size_t size = 64;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
            reinterpret_cast<const unsigned char *>(payload.constData()), size_t(payload.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }

    // Static and separate from signing, so a test can pair a payload with a signature made over
    // different bytes.
    static QByteArray envelope(const QByteArray &payload, const QByteArray &signature)
    {
        const nlohmann::json feed { { "payload", payload.toBase64().toStdString() },
            { "signature", signature.toBase64().toStdString() } };
        return QByteArray::fromStdString(feed.dump());
    }

    QByteArray feed(const QByteArray &payload) const { return envelope(payload, signature(payload)); }

    // The default link is https, which readFeed requires; the plain-HTTP row passes its own link
    // to break that rule.
    QByteArray feed(const QString &version, const QString &build,
        const QString &url = QStringLiteral("https://velmora.example/download/linux")) const
    {
        return feed(document(version, build, url));
    }

    // Writes format 1 with the given fields as compact JSON; tests reuse these exact bytes as the
    // signed payload.
    static QByteArray document(const QString &version, const QString &build, const QString &url)
    {
        const nlohmann::json document { { "format", 1 }, { "version", version.toStdString() },
            { "build", build.toStdString() }, { "url", url.toStdString() } };
        return QByteArray::fromStdString(document.dump());
    }

private:
    EVP_PKEY *m_key = nullptr;
};

// A good feed yields its version, build and URL. Each row then breaks one thing, and readFeed must
// throw std::runtime_error for every one of them.
TEST(UpdateFeedTest, OnlyASignedDocumentOfTheRightFormIsRead)
{
    FeedSigner signer;
    FeedSigner stranger;
    const QByteArray key = *UpdateController::decodePublicKey(signer.publicKey());

    const Update update = UpdateController::readFeed(signer.feed(QStringLiteral("1.4.0"), QStringLiteral("57")), key);
    EXPECT_EQ(update.version, QStringLiteral("1.4.0"));
    EXPECT_EQ(update.build, QStringLiteral("57"));
    EXPECT_EQ(update.url, QUrl(QStringLiteral("https://velmora.example/download/linux")));

    const QByteArray payload = FeedSigner::document(
        QStringLiteral("1.4.0"), QStringLiteral("57"), QStringLiteral("https://velmora.example/download/linux"));
    QByteArray tampered = payload;
    // "57" occurs only as the build, so the payload differs from what was signed by one digit and
    // nothing else.
    tampered.replace("57", "58");
    QByteArray flippedSignature = signer.signature(payload);
    // Flips the lowest bit of one byte of the 64-byte signature.
    flippedSignature[10] = char(flippedSignature[10] ^ 1);
    struct Row
    {
        const char *name;
        QByteArray feed;
    };
    // The first six rows break the envelope or its signature. The last four carry a valid
    // signature over content that readFeed must still refuse.
    const std::vector<Row> rows {
        { "payload changed after signing", FeedSigner::envelope(tampered, signer.signature(payload)) },
        { "signature changed", FeedSigner::envelope(payload, flippedSignature) },
        { "signed by another key", stranger.feed(payload) },
        { "no signature", QByteArray("{\"payload\":\"") + payload.toBase64() + "\"}" },
        { "not JSON", "<rss/>" },
        { "signature not base64", QByteArray("{\"payload\":\"") + payload.toBase64() + "\",\"signature\":\"!!\"}" },
        { "signed, but a later format",
            signer.feed(QByteArray(R"({"format":2,"version":"1","build":"2","url":"https://a.example"})")) },
        { "signed, but no version", signer.feed(QByteArray(R"({"format":1,"build":"2","url":"https://a.example"})")) },
        { "signed, but a plain-HTTP link",
            signer.feed(QStringLiteral("1.4.0"), QStringLiteral("57"), QStringLiteral("http://velmora.example/x")) },
        { "signed, but a build that is not a number", signer.feed(QStringLiteral("1.4.0"), QStringLiteral("57b")) },
    };
    for (const Row &row : rows)
        EXPECT_THROW(UpdateController::readFeed(row.feed, key), std::runtime_error) << row.name;
}

// isNewerBuild(a, b) must be true only when a is newer than b.
TEST(UpdateFeedTest, BuildsCompareAsDottedWholeNumbers)
{
    struct Row
    {
        const char *a;
        const char *b;
        bool newer;
    };
    // Parts compare as numbers, so 10 beats 9. A trailing ".1" is newer but a trailing ".0" is
    // not. The largest 64-bit unsigned value still compares above 9. Text that does not parse
    // ("x", "1.") is never newer, and any build beats an empty one.
    const std::vector<Row> rows {
        { "2", "1", true },
        { "1", "1", false },
        { "1", "2", false },
        { "1.10", "1.9", true },
        { "1.0.1", "1", true },
        { "1.0", "1", false },
        { "18446744073709551615", "9", true },
        { "x", "1", false },
        { "1.", "1", false },
        { "3", "", true },
    };
    for (const Row &row : rows)
        EXPECT_EQ(UpdateController::isNewerBuild(QString::fromLatin1(row.a), QString::fromLatin1(row.b)), row.newer)
            << row.a << " vs " << row.b;
}

// Never refuses a check and never postpones an announcement, for tests that use a bare controller.
class NeverDelegate : public UpdateController::Delegate
{
public:
    std::optional<UpdateController::Error> mayPerformUpdateCheck() override { return std::nullopt; }
    bool shouldPostponeAnnouncement(const Update &, std::function<void()>) override { return false; }
};

// make must return a controller only for an https URL (or loopback HTTP with allowLoopbackHTTP)
// together with a key that decodes to 32 bytes and is not the placeholder.
TEST(UpdateFeedTest, NoControllerWithoutAUsableFeedURLAndKey)
{
    FeedSigner signer;
    NeverDelegate delegate;
    const QString https = QStringLiteral("https://updates.velmora.example/feed.json");
    // Only the two loopback rows pass this option, so the other rows show that HTTP is refused
    // without it.
    UpdateController::Options testSeam;
    testSeam.allowLoopbackHTTP = true;
    struct Row
    {
        const char *name;
        QString url;
        QString key;
        UpdateController::Options options;
        bool made;
    };
    const std::vector<Row> rows {
        { "https and a key", https, signer.publicKey(), {}, true },
        { "the placeholder key", https, BundleInfo::updatePublicKeyPlaceholder, {}, false },
        { "an empty key", https, QString(), {}, false },
        { "a key that is not base64", https, QStringLiteral("not a key!"), {}, false },
        { "a key of 31 bytes", https, QString::fromLatin1(QByteArray(31, 'k').toBase64()), {}, false },
        { "plain HTTP", QStringLiteral("http://updates.velmora.example/feed.json"), signer.publicKey(), {}, false },
        { "loopback HTTP without the test seam", QStringLiteral("http://127.0.0.1:9/feed.json"), signer.publicKey(), {},
            false },
        { "loopback HTTP with the test seam", QStringLiteral("http://127.0.0.1:9/feed.json"), signer.publicKey(),
            testSeam, true },
        { "other HTTP with the test seam", QStringLiteral("http://velmora.example/feed.json"), signer.publicKey(),
            testSeam, false },
        { "a file URL", QStringLiteral("file:///etc/feed.json"), signer.publicKey(), {}, false },
        { "no URL", QString(), signer.publicKey(), {}, false },
    };
    for (const Row &row : rows)
        EXPECT_EQ(bool(UpdateController::make(row.url, row.key, delegate, row.options)), row.made) << row.name;
    // The default build has neither entry: its updates come from the system's packages.
    EXPECT_FALSE(UpdateController::fromBundle(delegate));
}

class AppUpdaterTest : public ::testing::Test
{
protected:
    // Every test here talks to the emulator, so a server that failed to listen stops the test at
    // once.
    void SetUp() override { ASSERT_TRUE(m_emulator.isListening()); }

    // Every controller made here believes it runs build 40, so a feed with build 41 is newer and
    // one with 40 is not. A first-check delay of zero makes a scheduled check, when an interval
    // turns it on, start at once.
    AppUpdater::ControllerFactory factory(std::chrono::milliseconds interval = std::chrono::milliseconds(0))
    {
        return [this, interval](UpdateController::Delegate &delegate) {
            UpdateController::Options options;
            options.currentBuild = QStringLiteral("40");
            options.allowLoopbackHTTP = true;
            options.firstCheckDelay = std::chrono::milliseconds(0);
            options.checkInterval = interval;
            return UpdateController::make(m_emulator.updateFeedURL(), m_signer.publicKey(), delegate, options);
        };
    }

    std::unique_ptr<AppUpdater> makeUpdater(std::chrono::milliseconds interval = std::chrono::milliseconds(0))
    {
        // The callback is read at each call rather than copied, so later changes to
        // m_visitInProgress take effect. checkFailed messages are collected for comparison.
        auto updater = std::make_unique<AppUpdater>([this] { return m_visitInProgress; }, factory(interval));
        QObject::connect(
            updater.get(), &AppUpdater::checkFailed, [this](const QString &message) { m_failures.append(message); });
        return updater;
    }

    // Counts fetches of the feed path on the emulator, so a test can tell a refused check (no
    // request) from a fetched one.
    int feedRequests() const { return m_emulator.requestCount(QStringLiteral("updates/feed.json")); }

    emulator::ServiceEmulator m_emulator;
    FeedSigner m_signer;
    bool m_visitInProgress = false;
    QStringList m_failures;
};

TEST_F(AppUpdaterTest, ASignedFeedFromTheServiceAnnouncesWhereTheNewVersionIs)
{
    m_emulator.setUpdateFeed(m_signer.feed(QStringLiteral("1.5.0"), QStringLiteral("41")));
    auto updater = makeUpdater();
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater->start();
    // The second start must change nothing; WithoutAControllerNothingIsChecked counts the factory
    // calls to show this.
    updater->start();
    ASSERT_TRUE(updater->controller());
    EXPECT_TRUE(updater->canCheckForUpdates());

    updater->checkForUpdates();
    // canCheckForUpdates stays false from the call until the answer is handled, then turns true
    // again below.
    EXPECT_FALSE(updater->canCheckForUpdates()) << "one check at a time";
    ASSERT_TRUE(test::waitUntil([&] { return updater->announcedUpdate().has_value(); }));
    EXPECT_EQ(updater->announcedUpdate()->build, QStringLiteral("41"));
    // The notice names the feed's version and URL, not its build.
    EXPECT_EQ(updater->updateNotice(),
        QStringLiteral("Velmora Capture 1.5.0 is available at https://velmora.example/download/linux."));
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_FALSE(updater->isInstallPostponed());
    EXPECT_TRUE(m_failures.isEmpty());
    EXPECT_EQ(feedRequests(), 1);
}

TEST_F(AppUpdaterTest, ATamperedFeedIsIgnoredAndReported)
{
    const QByteArray payload = FeedSigner::document(
        QStringLiteral("1.5.0"), QStringLiteral("41"), QStringLiteral("https://velmora.example/download/linux"));
    QByteArray redirected = payload;
    // The payload is changed after signing, so the signature no longer matches and nothing may be
    // announced.
    redirected.replace("velmora.example", "attacker.example");
    m_emulator.setUpdateFeed(FeedSigner::envelope(redirected, m_signer.signature(payload)));
    auto updater = makeUpdater();
    updater->start();
    updater->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return !m_failures.isEmpty(); }));
    EXPECT_EQ(
        m_failures, QStringList { QStringLiteral("The update feed failed its signature check and was ignored.") });
    EXPECT_FALSE(updater->announcedUpdate());

    // A feed that is missing, and one that names this very build, announce nothing either.
    m_failures.clear();
    // With no feed served, the fetch itself fails and a different message is reported.
    m_emulator.setUpdateFeed(std::nullopt);
    updater->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return !m_failures.isEmpty(); }));
    EXPECT_EQ(m_failures, QStringList { QStringLiteral("The update feed could not be fetched.") });
    // Build 40 equals the controller's current build, so the answer is noUpdateFound rather than
    // an announcement.
    m_emulator.setUpdateFeed(m_signer.feed(QStringLiteral("1.4.0"), QStringLiteral("40")));
    bool none = false;
    QObject::connect(updater->controller(), &UpdateController::noUpdateFound, [&] { none = true; });
    updater->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return none; }));
    EXPECT_FALSE(updater->announcedUpdate());
}

TEST_F(AppUpdaterTest, ChecksAreRefusedWhileAVisitRecordsOrMixes)
{
    m_emulator.setUpdateFeed(m_signer.feed(QStringLiteral("1.5.0"), QStringLiteral("41")));
    m_visitInProgress = true;
    std::vector<UpdateController::Error> refusals;
    // A one-hour interval turns on a scheduled check, which comes before the manual one; that is
    // why the wait below is for two refusals.
    auto updater = makeUpdater(std::chrono::hours(1)); // the scheduled check comes at once
    updater->start();
    QObject::connect(updater->controller(), &UpdateController::checkFailed,
        [&](const UpdateController::Error &error) { refusals.push_back(error); });
    updater->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return refusals.size() == 2; }));
    for (const auto &refusal : refusals) {
        // Both refusals carry the same domain, code and message, which come from the
        // visit-in-progress callback.
        EXPECT_EQ(refusal.domain, QStringLiteral("co.velmora.VelmoraCapture"));
        EXPECT_EQ(refusal.code, 1);
        EXPECT_EQ(refusal.message,
            QStringLiteral("Velmora can't update while a visit is recording. End the recording and try again."));
    }
    EXPECT_EQ(feedRequests(), 0) << "a refused check fetches nothing";
    EXPECT_TRUE(updater->canCheckForUpdates());

    // Once the visit is over, the same updater fetches and announces, which shows a refusal left
    // nothing stuck.
    m_visitInProgress = false;
    updater->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return updater->announcedUpdate().has_value(); }));
    EXPECT_EQ(feedRequests(), 1);
}

TEST_F(AppUpdaterTest, TheNoticeWaitsForTheVisitToEnd)
{
    m_emulator.setUpdateFeed(m_signer.feed(QStringLiteral("1.5.0"), QStringLiteral("41")));
    auto updater = makeUpdater();
    int postponedChanges = 0;
    QObject::connect(updater.get(), &AppUpdater::isInstallPostponedChanged, [&] { ++postponedChanges; });
    updater->start();

    // Nothing held: ending a visit changes nothing.
    updater->delegate().visitEnded();
    EXPECT_EQ(postponedChanges, 0);

    // The visit starts while the check is under way; the answer comes during the visit.
    updater->checkForUpdates();
    // The flag changes after the check has begun. The check was allowed, but the answer arrives
    // during a visit and is held as postponed instead of being announced.
    m_visitInProgress = true;
    ASSERT_TRUE(test::waitUntil([&] { return updater->isInstallPostponed(); }));
    EXPECT_FALSE(updater->announcedUpdate());
    EXPECT_TRUE(updater->updateNotice().isEmpty());

    // A newer answer during the same visit replaces the held one.
    m_visitInProgress = false;
    m_emulator.setUpdateFeed(m_signer.feed(QStringLiteral("1.6.0"), QStringLiteral("42")));
    updater->checkForUpdates();
    m_visitInProgress = true;
    // The wait is for the second fetch to finish as well as the check, because isInstallPostponed
    // is already true from the held answer.
    ASSERT_TRUE(test::waitUntil([&] { return feedRequests() == 2 && updater->canCheckForUpdates(); }));
    EXPECT_TRUE(updater->isInstallPostponed());
    EXPECT_FALSE(updater->announcedUpdate());

    int announcements = 0;
    QObject::connect(updater.get(), &AppUpdater::announcedUpdateChanged, [&] { ++announcements; });
    m_visitInProgress = false;
    // visitEnded releases the held notice: exactly one announcement, of the newer 1.6.0. The
    // postponed flag changed twice, once on and once off, since the second held answer did not
    // toggle it.
    updater->delegate().visitEnded();
    EXPECT_FALSE(updater->isInstallPostponed());
    ASSERT_TRUE(updater->announcedUpdate());
    EXPECT_EQ(updater->announcedUpdate()->version, QStringLiteral("1.6.0"));
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(postponedChanges, 2);
    // A second visitEnded with nothing held announces nothing.
    updater->delegate().visitEnded();
    EXPECT_EQ(announcements, 1);
}

TEST_F(AppUpdaterTest, WithoutAControllerNothingIsChecked)
{
    int made = 0;
    // A factory that returns no controller is called once, even after two starts and a check, and
    // checks then stay impossible.
    AppUpdater updater([] { return false; },
        [&](UpdateController::Delegate &) -> std::unique_ptr<UpdateController> {
            ++made;
            return nullptr;
        });
    updater.start();
    updater.start();
    updater.checkForUpdates();
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(updater.controller());
    EXPECT_FALSE(updater.canCheckForUpdates());

    // The default build.
    AppUpdater defaultBuild([] { return false; });
    defaultBuild.start();
    EXPECT_FALSE(defaultBuild.controller());
    EXPECT_FALSE(defaultBuild.canCheckForUpdates());
}

TEST_F(AppUpdaterTest, AFeedSignedWithTheReleaseScriptIsFound)
{
    QTemporaryDir folder;
    // Uses the repository's own signing script, so a feed made by the release tooling must pass
    // readFeed and the key check.
    const QString script = QStringLiteral(VELMORA_SOURCE_DIR "/scripts/update-signing-key");
    const QString keyFile = folder.filePath(QStringLiteral("signing.pem"));
    int exitCode = -1;
    const QString publicKey = test::run(script, { QStringLiteral("new"), keyFile }, &exitCode).trimmed();
    // The script signals a missing openssl command through a nonzero exit, so the test is skipped
    // rather than failed.
    if (exitCode != 0)
        GTEST_SKIP() << "the openssl command is not installed";
    const QString documentFile = folder.filePath(QStringLiteral("document.json"));
    QFile document(documentFile);
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(R"({"format": 1, "version": "2.0.0", "build": "100", "url": "https://velmora.example/get"})");
    document.close();
    const QString feed = test::run(script, { QStringLiteral("sign"), keyFile, documentFile }, &exitCode);
    ASSERT_EQ(exitCode, 0);
    m_emulator.setUpdateFeed(feed.toUtf8());

    NeverDelegate delegate;
    UpdateController::Options options;
    // The feed's build 100 is one above this current build, so the check must announce it.
    options.currentBuild = QStringLiteral("99");
    options.allowLoopbackHTTP = true;
    options.checkInterval = std::chrono::milliseconds(0);
    auto controller = UpdateController::make(m_emulator.updateFeedURL(), publicKey, delegate, options);
    ASSERT_TRUE(controller);
    std::optional<Update> found;
    QObject::connect(
        controller.get(), &UpdateController::updateAnnounced, [&](const Update &update) { found = update; });
    controller->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return found.has_value(); }));
    EXPECT_EQ(found->version, QStringLiteral("2.0.0"));
    EXPECT_EQ(found->url, QUrl(QStringLiteral("https://velmora.example/get")));
}

} // namespace
} // namespace velmora
