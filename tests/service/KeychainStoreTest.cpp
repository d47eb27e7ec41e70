/*
 * Tests KeychainStore against a running Secret Service, checking each write, update and delete
 * through the store and through a Python helper that lists and stores items the way any other
 * keychain tool would. The fixture skips unless the test services run, and it deletes all four
 * keys first, so each test starts from an empty keychain for the application. secretItems parses
 * the helper's JSON list, secretItem picks the one item whose "user" attribute is a key's raw
 * value, and storeRawItem plants bytes the application never wrote. A second group starts a bare
 * D-Bus daemon and reruns this binary as a child with private home folders, checking that writes
 * fail with notAvailable and that no secret reaches a file.
 */
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/service/CachingTokenStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"

#include "support/Services.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velmora;
using Key = KeychainStore::Key;

namespace {

// The directory comes from a macro set at build time; every helper call below runs this script
// with /usr/bin/python3.
const QString helperScript = QStringLiteral(VELMORA_SERVICE_TEST_DIR "/secret_items.py");

// One item as the helper reports it: label, string attributes, and the secret as raw bytes.
struct SecretItem
{
    QString label;
    QMap<QString, QString> attributes;
    QByteArray secret;
};

// The items the Secret Service holds for the application, as any other keychain tool would see them.
QList<SecretItem> secretItems()
{
    // Starts at -1, so the check below fails unless test::run reports a zero exit code.
    int exitCode = -1;
    const QString out = test::run(QStringLiteral("/usr/bin/python3"),
        { helperScript, QStringLiteral("list"), KeychainStore::service }, &exitCode);
    EXPECT_EQ(exitCode, 0);
    QList<SecretItem> items;
    // The helper prints a JSON array of objects with label, attributes and a base64 secret; output
    // that does not parse gives an empty array and so an empty list.
    for (const QJsonValue &value : QJsonDocument::fromJson(out.toUtf8()).array()) {
        const QJsonObject object = value.toObject();
        SecretItem item;
        item.label = object[QStringLiteral("label")].toString();
        const QJsonObject attributes = object[QStringLiteral("attributes")].toObject();
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            item.attributes.insert(it.key(), it.value().toString());
        // Base64 is plain ASCII, so Latin-1 conversion keeps every character before decoding back
        // to the stored bytes.
        item.secret = QByteArray::fromBase64(object[QStringLiteral("secret")].toString().toLatin1());
        items.append(item);
    }
    return items;
}

// Matches on the "user" attribute, e.g. "access-token" for Key::accessToken; a second match is
// reported as a failure, and the later item is the one returned.
std::optional<SecretItem> secretItem(Key key)
{
    std::optional<SecretItem> found;
    for (const SecretItem &item : secretItems()) {
        if (item.attributes.value(QStringLiteral("user")) == KeychainStore::rawValue(key)) {
            EXPECT_FALSE(found) << "two items for " << KeychainStore::rawValue(key).toStdString();
            found = item;
        }
    }
    return found;
}

// Writes the bytes with the given content type through the helper, not through KeychainStore, so a
// test can read items the application did not create; ASSERT_EQ here only leaves this helper, not
// the calling test.
void storeRawItem(Key key, const QByteArray &bytes, const QString &contentType)
{
    int exitCode = -1;
    test::run(QStringLiteral("/usr/bin/python3"),
        { helperScript, QStringLiteral("store"), KeychainStore::service, KeychainStore::rawValue(key),
            QString::fromLatin1(bytes.toBase64()), contentType },
        &exitCode);
    ASSERT_EQ(exitCode, 0);
}

class KeychainStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::servicesRunning())
            GTEST_SKIP() << "needs the services of scripts/test-services";
        // Clears every key so leftovers from earlier tests or runs do not change the item counts
        // checked later.
        for (Key key : { Key::accessToken, Key::refreshToken, Key::account, Key::installID })
            KeychainStore::deleteItem(key);
    }
};

} // namespace

// Checks the mapping both ways; keyFromRawValue needs an exact match, so case, underscores,
// trailing spaces, the empty string and partial names all give nullopt.
TEST(KeychainStoreKeyTest, KeysAreTheFourAccountNames)
{
    const std::pair<Key, const char *> names[] = {
        { Key::accessToken, "access-token" },
        { Key::refreshToken, "refresh-token" },
        { Key::account, "account" },
        { Key::installID, "install-id" },
    };
    for (const auto &[key, name] : names) {
        EXPECT_EQ(KeychainStore::rawValue(key), QString::fromLatin1(name));
        EXPECT_EQ(KeychainStore::keyFromRawValue(QString::fromLatin1(name)), key);
    }
    for (const char *other : { "", "Access-Token", "access_token", "install-id ", "token" })
        EXPECT_EQ(KeychainStore::keyFromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
    EXPECT_EQ(KeychainStore::service, QStringLiteral("co.velmora.VelmoraCapture"));
}

TEST_F(KeychainStoreTest, WriteReadUpdateAndDeleteOneItem)
{
    // A missing item is a definite itemNotFound, kept apart from the notAvailable status the child
    // test below sees.
    EXPECT_EQ(KeychainStore::lookup(Key::accessToken).status, Keychain::itemNotFound);

    ASSERT_EQ(KeychainStore::write(QStringLiteral("first-token"), Key::accessToken), Keychain::success);
    EXPECT_EQ(KeychainStore::read(Key::accessToken), QStringLiteral("first-token"));
    // The item is found by its service name: label and "server" both hold it, "user" holds the
    // key's raw value, and the secret is the text's bytes.
    const auto item = secretItem(Key::accessToken);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, QStringLiteral("co.velmora.VelmoraCapture"));
    EXPECT_EQ(item->attributes.value(QStringLiteral("server")), QStringLiteral("co.velmora.VelmoraCapture"));
    EXPECT_EQ(item->attributes.value(QStringLiteral("user")), QStringLiteral("access-token"));
    EXPECT_EQ(item->secret, QByteArray("first-token"));

    // An update replaces the secret in place: still one item.
    const QString account = QStringLiteral("Dr. Zoë Ämes <zoe@example.org>");
    ASSERT_EQ(KeychainStore::write(QStringLiteral("second-token"), Key::accessToken), Keychain::success);
    ASSERT_EQ(KeychainStore::write(account, Key::account), Keychain::success);
    EXPECT_EQ(KeychainStore::read(Key::accessToken), QStringLiteral("second-token"));
    EXPECT_EQ(secretItem(Key::accessToken)->secret, QByteArray("second-token"));
    EXPECT_EQ(KeychainStore::read(Key::account), account);
    // The account text has non-ASCII letters, so this shows the secret is stored as UTF-8.
    EXPECT_EQ(secretItem(Key::account)->secret, account.toUtf8());
    // Two items: the access token replaced in place, plus the account.
    EXPECT_EQ(secretItems().size(), 2);

    KeychainStore::deleteItem(Key::accessToken);
    // After a delete, lookup gives no text, status itemNotFound, and still counts as an answer,
    // unlike the notAvailable reading checked at the end of the child test.
    const KeychainStore::Reading gone = KeychainStore::lookup(Key::accessToken);
    EXPECT_EQ(gone.text, std::nullopt);
    EXPECT_EQ(gone.status, Keychain::itemNotFound);
    EXPECT_TRUE(gone.isAnswer());
    EXPECT_FALSE(secretItem(Key::accessToken));
}

TEST_F(KeychainStoreTest, AbsentOrEmptyTextDeletesAndSucceeds)
{
    // Both nullopt and an empty string mean delete, and deleting an item that is not there still
    // succeeds.
    EXPECT_EQ(KeychainStore::write(std::nullopt, Key::refreshToken), Keychain::success);
    EXPECT_EQ(KeychainStore::write(QString(), Key::refreshToken), Keychain::success);
    EXPECT_FALSE(secretItem(Key::refreshToken));

    ASSERT_EQ(KeychainStore::write(QStringLiteral("r"), Key::refreshToken), Keychain::success);
    // An empty write removes an existing item, so the read gives nullopt rather than an empty
    // string.
    EXPECT_EQ(KeychainStore::write(QString(), Key::refreshToken), Keychain::success);
    EXPECT_EQ(KeychainStore::read(Key::refreshToken), std::nullopt);
    EXPECT_FALSE(secretItem(Key::refreshToken));
}

TEST_F(KeychainStoreTest, DeleteAllKeepsTheInstallationIdentifier)
{
    // Each key gets "v-" plus its raw value, e.g. "v-install-id".
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account, Key::installID })
        ASSERT_EQ(KeychainStore::write(QStringLiteral("v-") + KeychainStore::rawValue(key), key), Keychain::success);
    QStringList users;
    for (const SecretItem &item : secretItems())
        users.append(item.attributes.value(QStringLiteral("user")));
    users.sort();
    EXPECT_EQ(users, (QStringList { "access-token", "account", "install-id", "refresh-token" }));

    // clear removes the three session keys but keeps installID, leaving exactly one item.
    KeychainTokenStore().clear();
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account })
        EXPECT_EQ(KeychainStore::read(key), std::nullopt);
    EXPECT_EQ(KeychainStore::read(Key::installID), QStringLiteral("v-install-id"));
    EXPECT_EQ(secretItems().size(), 1);
}

TEST_F(KeychainStoreTest, ItemsNotWrittenByTheApplicationReadStrictly)
{
    // For an item written by another tool, bytes that are not valid UTF-8 read as absent.
    storeRawItem(Key::account, QByteArray("\xff\xfe\x41", 3), QStringLiteral("text/plain"));
    EXPECT_EQ(KeychainStore::read(Key::account), std::nullopt);
    // An empty secret written by another tool reads as an empty string, whereas the application's
    // own empty write deletes the item.
    storeRawItem(Key::account, QByteArray(), QStringLiteral("text/plain"));
    EXPECT_EQ(KeychainStore::read(Key::account), QString(""));
}

TEST_F(KeychainStoreTest, CallsFromManyThreadsAndTheGUIThreadAllAnswer)
{
    // The test body runs on the application's thread, so its reads below overlap those of the six
    // worker threads.
    ASSERT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
    ASSERT_EQ(KeychainStore::write(QStringLiteral("shared"), Key::accessToken), Keychain::success);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    // Six threads run five rounds each, reading the shared token and writing their own account
    // value; mismatches go into an atomic counter checked after the joins.
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&wrong, i] {
            for (int round = 0; round < 5; ++round) {
                if (KeychainStore::read(Key::accessToken) != QStringLiteral("shared"))
                    ++wrong;
                const QString own = QStringLiteral("thread-%1-%2").arg(i).arg(round);
                if (KeychainStore::write(own, Key::account) != Keychain::success)
                    ++wrong;
            }
        });
    }
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(KeychainStore::read(Key::accessToken), QStringLiteral("shared"));
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // Whichever write came last wins, so only the common prefix is checked.
    EXPECT_TRUE(KeychainStore::read(Key::account).value_or(QString()).startsWith(QStringLiteral("thread-")));
}

TEST_F(KeychainStoreTest, CachingStoreOverTheKeychainSeesItsOwnWrites)
{
    // The caching store wraps a keychain-backed store; its write reaches the keychain itself, and
    // clear removes the item there too.
    CachingTokenStore store(std::make_unique<KeychainTokenStore>());
    EXPECT_EQ(store.lookup(Key::accessToken).status, Keychain::itemNotFound);
    ASSERT_EQ(store.write(QStringLiteral("a"), Key::accessToken), Keychain::success);
    EXPECT_EQ(store.read(Key::accessToken), QStringLiteral("a"));
    EXPECT_EQ(KeychainStore::read(Key::accessToken), QStringLiteral("a"));
    store.clear();
    EXPECT_EQ(store.read(Key::accessToken), std::nullopt);
    EXPECT_FALSE(secretItem(Key::accessToken));
}

namespace {

// The parent sets this variable so the child test runs; the secret is a distinctive string that
// the file scan searches for.
const char childVariable[] = "VELMORA_KEYCHAIN_CHILD";
const QString secretValue = QStringLiteral("never-on-disk-7f3a9c");

// A session bus of our own on which nothing owns org.freedesktop.secrets and nothing is activated.
class BareSessionBus
{
public:
    // Writes a config that listens on a socket in the folder with an allow-all policy, starts
    // dbus-daemon in the foreground, and polls for the socket up to 6000 times 10 ms, i.e. 60 s.
    explicit BareSessionBus(const QString &folder)
        : m_socket(folder + QStringLiteral("/bus"))
    {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)")
                       .arg(m_socket)
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--nofork"), QStringLiteral("--nosyslog"), QStringLiteral("--config-file=") + config });
        for (int i = 0; i < 6000 && !QFile::exists(m_socket); ++i)
            QThread::msleep(10);
    }
    ~BareSessionBus()
    {
        // Terminates the daemon and waits up to 5 s for it to exit.
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    // Only checks that the socket file exists.
    bool isRunning() const { return QFile::exists(m_socket); }
    QString address() const { return QStringLiteral("unix:path=") + m_socket; }

private:
    QString m_socket;
    QProcess m_daemon;
};

} // namespace

// Runs only as the child of the test below, in an environment without a Secret Service.
TEST(KeychainWithoutServiceChild, WritesFailAndReadsAreNoAnswer)
{
    // Skipped in ordinary runs; only the parent's environment sets the variable.
    if (!qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP() << "runs inside KeychainWithoutServiceTest";
    EXPECT_EQ(KeychainStore::write(secretValue, Key::accessToken), Keychain::notAvailable);
    EXPECT_EQ(KeychainStore::write(secretValue, Key::installID), Keychain::notAvailable);
    EXPECT_EQ(Keychain::remove(KeychainStore::service, QStringLiteral("access-token")), Keychain::notAvailable);
    const KeychainStore::Reading reading = KeychainStore::lookup(Key::accessToken);
    EXPECT_EQ(reading.status, Keychain::notAvailable);
    EXPECT_FALSE(reading.isAnswer());

    // Through the caching store, the failed write leaves nothing cached: read gives nullopt and
    // lookup still reports notAvailable.
    CachingTokenStore store(std::make_unique<KeychainTokenStore>());
    EXPECT_EQ(store.write(secretValue, Key::refreshToken), Keychain::notAvailable);
    EXPECT_EQ(store.read(Key::refreshToken), std::nullopt);
    EXPECT_EQ(store.lookup(Key::refreshToken).status, Keychain::notAvailable);
}

TEST(KeychainWithoutServiceTest, WritesFailWithNoKeychainAndNothingLandsInAFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "needs dbus-daemon";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    BareSessionBus bus(root.path());
    ASSERT_TRUE(bus.isRunning());

    struct Case
    {
        const char *name;
        QString address;
        QString desktop;
    };
    // A bus with no Secret Service, a socket path with no bus behind it, and a KDE desktop, which
    // selects KWallet.
    const Case cases[] = {
        { "a bus without a Secret Service", bus.address(), {} },
        { "no session bus at all", QStringLiteral("unix:path=") + root.path() + QStringLiteral("/no-bus"), {} },
        // QtKeychain goes to KWallet on this desktop; that path is the one with a plain-file fallback.
        { "a desktop whose keychain is missing KWallet", bus.address(), QStringLiteral("KDE") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder(root.path() + QStringLiteral("/child-XXXXXX"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Every home and XDG directory points into the case's own folder with owner-only
        // permissions, so any file the child writes lands where the scan below looks.
        const char *folders[][2] = {
            { "HOME", "home" },
            { "XDG_CONFIG_HOME", "config" },
            { "XDG_DATA_HOME", "data" },
            { "XDG_CACHE_HOME", "cache" },
            { "XDG_STATE_HOME", "state" },
            { "XDG_RUNTIME_DIR", "runtime" },
        };
        for (const auto &[variable, name] : folders) {
            const QString path = folder.path() + u'/' + QString::fromLatin1(name);
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            environment.insert(QString::fromLatin1(variable), path);
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), c.address);
        // The desktop variables are removed first, so only the KDE case names a desktop; it also
        // sets KDE_SESSION_VERSION to 4.
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.remove(QStringLiteral("DESKTOP_SESSION"));
        if (!c.desktop.isEmpty()) {
            environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), c.desktop);
            environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("4"));
        }
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        environment.remove(QStringLiteral("VELMORA_TEST_SERVICES"));

        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Reruns this same executable filtered to the child test, with stdout and stderr merged
        // into one output.
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=KeychainWithoutServiceChild.*") });
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A skipped child also exits 0, but then reports no passed test, so the exit code alone
        // does not prove the child test ran.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

        // Neither the secret nor a settings file of the keychain's insecure fallback anywhere.
        QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Searches every file, hidden ones included, for the secret's bytes and for a path naming
        // the application.
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_FALSE(file.readAll().contains(secretValue.toUtf8())) << path.toStdString();
            EXPECT_FALSE(path.contains(QStringLiteral("VelmoraCapture"))) << path.toStdString();
        }
    }
}
