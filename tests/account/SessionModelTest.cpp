#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/service/CachingTokenStore.h"
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"

#include "tests/account/AccountTestSupport.h"
#include "tests/account/ServiceFixture.h"
#include "tests/support/Coro.h"
#include "tests/support/FullFileSystem.h"
#include "tests/support/Services.h"
#include "tests/support/UnwritableFolder.h"

#include "Platform/MainThread.h"
#include "Platform/SettingsFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace std::chrono_literals;
using Key = velmora::KeychainStore::Key;
using velmora::test::UnwritableFolder;

namespace velmora {
namespace {

class SessionModelTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        build();
    }
};

/// Whether the settings file on disk, not what this process may still hold of it, says that a removal is owed.
bool signOutOwedOnDisk(const QString &settingsFile)
{
    QFile file(settingsFile);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(SignOutRecord::key.toUtf8() + "=true");
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The issues that say a sign-out could not be saved, taken from what was reported since the last call.
std::vector<CaptureIssue> unsavedSignOutIssues(std::vector<CaptureIssue> reported)
{
    std::erase_if(reported, [](const CaptureIssue &issue) {
        return !issue.message.startsWith(QStringLiteral("Your sign-out could not be saved"));
    });
    return reported;
}

/// Waits until an issue says that a sign-out could not be saved; answers those issues, none on time-out.
std::vector<CaptureIssue> awaitUnsavedSignOutIssues(
    const std::function<std::vector<CaptureIssue>()> &takeIssues, std::chrono::milliseconds timeout)
{
    std::vector<CaptureIssue> told;
    test::waitUntil(
        [&] {
            told = unsavedSignOutIssues(takeIssues());
            return !told.empty();
        },
        timeout);
    return told;
}

TEST_F(SessionModelTest, SignInWithAVerificationCode)
{
    const Recording waiting = addVisit();
    test::SignalCounter signedInChanges(session.get(), &SessionModel::isSignedInChanged);

    test::runSync(session->signIn(QString::fromLatin1(test::coded), QString::fromLatin1(test::password)));
    EXPECT_TRUE(session->pendingMFAToken().has_value());
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(session->pendingAccount(), QString::fromLatin1(test::coded));

    test::runSync(session->verify(QStringLiteral("000000")));
    EXPECT_EQ(session->signInError(), QStringLiteral("That verification code wasn't accepted."));
    EXPECT_TRUE(session->pendingMFAToken().has_value());
    EXPECT_FALSE(session->isSignedIn());

    test::runSync(session->verify(QString::fromLatin1(test::verificationCode)));
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::coded));
    EXPECT_TRUE(session->isRestored());
    EXPECT_EQ(session->pendingMFAToken(), std::nullopt);
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_EQ(signedInChanges.count(), 1);
    EXPECT_EQ(calls.reevaluations, 1);
    EXPECT_EQ(account->state(), AccountStatus::State::loaded());
    EXPECT_FALSE(stored(waiting.id)) << "the visit that waited for the sign-in is delivered";
}

TEST_F(SessionModelTest, FailedSignInsShowTheirMessageAndVerifyWithoutATokenDoesNothing)
{
    test::runSync(session->verify(QStringLiteral("123456")));
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_TRUE(emulator.requests().empty());

    test::runSync(session->signIn(QString::fromLatin1(test::clinician), QStringLiteral("wrong")));
    EXPECT_EQ(session->signInError(), QStringLiteral("Email or password is incorrect."));
    EXPECT_FALSE(session->isSignedIn());

    // A sign-in whose credentials cannot be kept fails with the keychain's sentence.
    static_cast<test::FakeTokenStore &>(*tokens).writeStatus = Keychain::accessDenied;
    test::runSync(session->signIn(QString::fromLatin1(test::clinician), QString::fromLatin1(test::password)));
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_TRUE(session->signInError()->startsWith(QStringLiteral("Signed in, but the credentials could not be saved")))
        << session->signInError()->toStdString();
}

TEST_F(SessionModelTest, SignOutForgetsTheAccountAndTheOverride)
{
    signIn();
    static_cast<test::FakeTokenStore &>(*tokens).set(Key::installID, QStringLiteral("install-1"));
    test::runSync(account->refresh());
    emulator.setProfile(QString::fromLatin1(test::clinician), { { "is_superuser", true } });
    test::runSync(account->refresh());
    overrides->apply(DeveloperOverrides::Preset::tavroLimitReached);
    ASSERT_TRUE(account->isSuperuser());

    session->signOut();
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt);
    EXPECT_TRUE(session->isRestored());
    EXPECT_EQ(calls.resets, 1);
    EXPECT_EQ(account->state(), AccountStatus::State::signedOut());
    EXPECT_EQ(account->summary(), std::nullopt);
    EXPECT_FALSE(account->isSuperuser());
    EXPECT_EQ(overrides->subscription(), std::nullopt);
    EXPECT_FALSE(api->isSignedIn());
    // The keychain's items go behind the sign-out, off the GUI thread.
    EXPECT_TRUE(test::waitUntil([&] { return !tokens->read(Key::account); }, 60s));
    EXPECT_EQ(tokens->read(Key::installID), QStringLiteral("install-1"));

    // Restoring afterwards changes nothing.
    test::runSync(session->restore());
    EXPECT_FALSE(session->isSignedIn());
}

TEST_F(SessionModelTest, ARejectedRefreshSignsOutAndSaysWhy)
{
    signIn();
    emulator.expireAccessTokens();
    emulator.revokeRefreshTokens();
    test::runSync(account->refresh());
    ASSERT_EQ(sessionExpiredCalls, 1);
    ASSERT_TRUE(test::waitUntil([&] { return !session->isSignedIn(); }));
    EXPECT_EQ(session->signInError(), SessionModel::serverSignedOutMessage);
    EXPECT_EQ(
        session->signInError(), QStringLiteral("You were signed out of Velmora. Sign in again to resume uploads."));
    EXPECT_EQ(account->state(), AccountStatus::State::signedOut());

    // Once signed out, a second notice changes nothing.
    session->setSignInError(std::nullopt);
    session->serverSignedOut();
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_EQ(calls.resets, 1);
}

TEST_F(SessionModelTest, ConcurrentRestoresShareOneReadAndApplyOnce)
{
    auto &fake = static_cast<test::FakeTokenStore &>(*tokens);
    fake.set(Key::accessToken, QStringLiteral("stored-access"));
    fake.set(Key::account, QString::fromLatin1(test::clinician));
    const int readsBefore = fake.reads;
    test::SignalCounter restoredChanges(session.get(), &SessionModel::isRestoredChanged);

    QCoro::Task<> first = session->restore();
    QCoro::Task<> second = session->restore();
    EXPECT_TRUE(session->isRestoring());
    test::runSync(std::move(first));
    test::runSync(std::move(second));

    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::clinician));
    EXPECT_FALSE(session->isRestoring());
    EXPECT_EQ(restoredChanges.count(), 1);
    EXPECT_EQ(calls.reevaluations, 1);
    EXPECT_EQ(fake.reads - readsBefore, 2); // one read of each item
}

TEST_F(SessionModelTest, AStoredTokenWithoutItsAccountIsRemovedAndTheSessionSignedOut)
{
    // What a sign-out cut short by the keychain used to leave: a visit recorded under it would have no owner.
    auto &fake = static_cast<test::FakeTokenStore &>(*tokens);
    fake.set(Key::accessToken, QStringLiteral("stored-access"));
    fake.set(Key::refreshToken, QStringLiteral("stored-refresh"));
    fake.set(Key::installID, QStringLiteral("install-1"));

    test::runSync(session->restore());
    EXPECT_TRUE(session->isRestored());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt);
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_EQ(calls.reevaluations, 0);
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(fake.mutex);
        return fake.values.size() == 1 && fake.values.count(Key::installID);
    }));
}

TEST_F(SessionModelTest, ARestoreStillReadingWhenASignInSucceedsIsDropped)
{
    auto &fake = static_cast<test::FakeTokenStore &>(*tokens);
    std::atomic<bool> hold { true };
    QThread *gui = QThread::currentThread();
    // Only the restore's reads, on a pool thread, are held; the sign-in's own keychain calls go through.
    fake.beforeRead = [&](Key) {
        const QThread *thread = QThread::currentThread();
        while (hold && thread != gui && thread->objectName() != QLatin1String("co.velmora.VelmoraCapture.tokens"))
            QThread::msleep(1);
    };

    QCoro::Task<> restoring = session->restore();
    signIn();
    hold = false;
    test::runSync(std::move(restoring));
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::clinician));
    EXPECT_EQ(calls.reevaluations, 1);
    fake.beforeRead = nullptr;
}

TEST(SignOutRecordTest, ARecordTheSettingsFolderCannotTakeIsNeverTakenForSavedAndIsSavedOnceItCan)
{
    for (const auto cause : { UnwritableFolder::Cause::readOnly, UnwritableFolder::Cause::full }) {
        SCOPED_TRACE(UnwritableFolder::name(cause));
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("VelmoraCapture.conf"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("firstRunShown"), true);
        }
        SignOutRecord record(file);
        UnwritableFolder unwritable(folder.path(), cause);
        if (!unwritable.isValid())
            GTEST_SKIP() << UnwritableFolder::unavailable;

        // Asked again, as the sign-out's retries ask: what this process could not write is still not saved,
        // whatever the settings of this process now hold.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_FALSE(record.owe(QString::fromLatin1(test::clinician)));
            EXPECT_FALSE(record.isOwed());
            EXPECT_FALSE(signOutOwedOnDisk(file));
        }

        ASSERT_TRUE(unwritable.lift());
        EXPECT_TRUE(record.owe(QString::fromLatin1(test::clinician)));
        EXPECT_TRUE(record.isOwed());
        EXPECT_TRUE(signOutOwedOnDisk(file));
        EXPECT_TRUE(record.clear());
        EXPECT_FALSE(record.isOwed());
        EXPECT_FALSE(signOutOwedOnDisk(file));
    }
}

TEST(SignOutRecordTest, AWriteNeverLosesTheOtherSettingsThroughASettingsFileThatWasBrieflyNotAFile)
{
    for (const bool owed : { true, false }) {
        SCOPED_TRACE(owed ? "setting it" : "clearing it");
        QTemporaryDir folder;
        QTemporaryDir second;
        const QString file = folder.filePath(QStringLiteral("VelmoraCapture.conf"));
        const QString aside = file + QStringLiteral(".aside");
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("firstRunShown"), true);
            settings.setValue(QStringLiteral("KeyboardShortcuts/toggleRecording"), QStringLiteral("Ctrl+Shift+R"));
        }
        SignOutRecord record(file, second.filePath(QStringLiteral("sign-out-owed.conf")));
        const auto write = [&] { return owed ? record.owe(QString::fromLatin1(test::clinician)) : record.clear(); };
        if (!owed) {
            ASSERT_TRUE(record.owe(QString::fromLatin1(test::clinician)));
        }

        // For one write the settings file is moved aside and a folder stands in its place.
        ASSERT_TRUE(QFile::rename(file, aside));
        ASSERT_TRUE(QDir().mkdir(file));
        // Kept in the second file meanwhile; a clear cannot be told done while the file that may hold the
        // record is out of reach.
        EXPECT_EQ(write(), owed);
        ASSERT_TRUE(QDir().rmdir(file));
        ASSERT_TRUE(QFile::rename(aside, file));

        // The next write finds the settings as they were, and leaves every one of them.
        EXPECT_TRUE(write());
        EXPECT_EQ(record.isOwed(), owed);
        EXPECT_EQ(signOutOwedOnDisk(file), owed);
        EXPECT_EQ(SettingsFile::storedValue(file, QStringLiteral("firstRunShown")), QStringLiteral("true"));
        QSettings reread(file, QSettings::IniFormat);
        reread.sync();
        EXPECT_EQ(reread.value(QStringLiteral("KeyboardShortcuts/toggleRecording")).toString(),
            QStringLiteral("Ctrl+Shift+R"));
        EXPECT_EQ(reread.value(QStringLiteral("firstRunShown")).toBool(), true);
    }
}

TEST(SignOutRecordTest, ARecordInEitherFileIsOwedAndAClearTakesItOutOfBoth)
{
    QTemporaryDir folder;
    QTemporaryDir second;
    const QString file = folder.filePath(QStringLiteral("VelmoraCapture.conf"));
    const QString secondFile = second.filePath(QStringLiteral("sign-out-owed.conf"));
    SignOutRecord record(file, secondFile);
    for (const QString &holder : { file, secondFile }) {
        SCOPED_TRACE(holder.toStdString());
        QFile written(holder);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write("[General]\nsignInRemovalOwed=true\n");
        written.close();
        EXPECT_TRUE(record.isOwed());
        EXPECT_TRUE(record.clear());
        EXPECT_FALSE(record.isOwed());
        EXPECT_FALSE(signOutOwedOnDisk(file));
        EXPECT_FALSE(QFileInfo::exists(secondFile)) << "the second file holds nothing else";
    }
}

TEST(SignOutRecordTest, OnlyTheKeyOutsideAnyGroupSetToTrueIsOwed)
{
    const std::pair<const char *, bool> files[] = {
        { "[General]\nsignInRemovalOwed=true\n", true },
        { "signInRemovalOwed = true\n[General]\nfirstRunShown=true\n", true },
        { "[General]\nsignInRemovalOwed=false\n", false },
        { "[KeyboardShortcuts]\nsignInRemovalOwed=true\n", false },
        { "[General]\nsignInRemovalOwedLater=true\n", false },
        { "", false },
    };
    QTemporaryDir folder;
    for (const auto &[text, owed] : files) {
        SCOPED_TRACE(text);
        const QString path
            = folder.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".conf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        EXPECT_EQ(SignOutRecord(path).isOwed(), owed);
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(SignOutRecord::key).toBool(), owed)
            << "read as the settings read it";
    }
    EXPECT_FALSE(SignOutRecord(folder.filePath(QStringLiteral("none.conf"))).isOwed());
}

TEST(SignOutRecordTest, ARecordOrItsClearOnAFullDiskLeavesTheSettingsAsTheyWere)
{
    const QString clinician = QString::fromLatin1(test::clinician);
    for (const bool owed : { true, false }) {
        SCOPED_TRACE(owed ? "a sign-out written down" : "a carried-out sign-out cleared");
        QTemporaryDir folder;
        QTemporaryDir second;
        test::FullFileSystem disk(folder.path());
        if (!disk.isValid())
            GTEST_SKIP() << test::FullFileSystem::unavailable;
        const QString file = folder.filePath(QStringLiteral("VelmoraCapture.conf"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("firstRunShown"), true);
            settings.setValue(QStringLiteral("KeyboardShortcuts/toggleVisit"), QStringLiteral("Ctrl+Shift+R"));
        }
        SignOutRecord record(file, second.filePath(QStringLiteral("sign-out-owed.conf")));
        if (!owed) {
            ASSERT_TRUE(record.owe(clinician));
        }
        const QByteArray before = contents(file);
        ASSERT_TRUE(disk.fill());

        // A sign-out goes to the second place; a clear is not done while the settings still hold the record.
        EXPECT_EQ(owed ? record.owe(clinician) : record.clear(), owed);
        EXPECT_EQ(contents(file), before) << "not a byte lost";
        EXPECT_TRUE(record.isOwed());

        ASSERT_TRUE(disk.free());
        EXPECT_TRUE(record.clear());
        EXPECT_FALSE(record.isOwed());
        QSettings reread(file, QSettings::IniFormat);
        EXPECT_EQ(reread.value(QStringLiteral("firstRunShown")).toBool(), true);
        EXPECT_EQ(
            reread.value(QStringLiteral("KeyboardShortcuts/toggleVisit")).toString(), QStringLiteral("Ctrl+Shift+R"));
    }
}

TEST(SignOutRecordTest, ARecordCoversTheSignInOfTheAccountItNamesAndAnOlderRecordAnySignIn)
{
    const QString clinician = QString::fromLatin1(test::clinician);
    const QString colleague = QString::fromLatin1(test::colleague);
    struct Case
    {
        const char *name;
        std::function<void(const QString &file, const QString &second)> write;
        bool clinicians;
        bool colleagues;
    };
    const Case cases[] = {
        { "a sign-out of the clinician",
            [&](const QString &file, const QString &) { ASSERT_TRUE(SignOutRecord(file).owe(clinician)); }, true,
            false },
        { "the same account typed otherwise",
            [&](const QString &file, const QString &) {
                ASSERT_TRUE(SignOutRecord(file).owe(QStringLiteral(" Clinician@Example.TEST ")));
            },
            true, false },
        { "kept beside the recordings",
            [&](const QString &, const QString &second) { ASSERT_TRUE(SignOutRecord(second).owe(clinician)); }, true,
            false },
        { "one account in each place",
            [&](const QString &file, const QString &second) {
                ASSERT_TRUE(SignOutRecord(file).owe(clinician));
                ASSERT_TRUE(SignOutRecord(second).owe(colleague));
            },
            true, true },
        { "a sign-in without its account",
            [&](const QString &file, const QString &) { ASSERT_TRUE(SignOutRecord(file).owe(std::nullopt)); }, false,
            false },
        { "written before records named their account",
            [&](const QString &file, const QString &) {
                QFile written(file);
                ASSERT_TRUE(written.open(QIODevice::WriteOnly));
                written.write("[General]\nfirstRunShown=true\nsignInRemovalOwed=true\n");
            },
            true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("VelmoraCapture.conf"));
        const QString second = folder.filePath(QStringLiteral("sign-out-owed.conf"));
        c.write(file, second);
        const std::optional<SignOutRecord::Owed> owed = SignOutRecord(file, second).owed();
        ASSERT_TRUE(owed);
        EXPECT_EQ(owed->covers(clinician), c.clinicians);
        EXPECT_EQ(owed->covers(colleague), c.colleagues);
        EXPECT_TRUE(owed->covers(std::nullopt)) << "a sign-in without its account is nobody's";
    }
}

/// A keychain that keeps the credentials when asked to forget them, until it is let.
class StubbornTokenStore : public test::FakeTokenStore
{
public:
    KeychainStatus clearReportingFailure() override
    {
        ++clears;
        if (refuses)
            return Keychain::accessDenied;
        FakeTokenStore::clear();
        return Keychain::success;
    }

    std::atomic<bool> refuses { true };
};

class SessionSignOutFailureTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        auto backing = std::make_unique<StubbornTokenStore>();
        keychain = backing.get();
        tokens = std::make_shared<CachingTokenStore>(std::move(backing));
        build();
    }

    StubbornTokenStore *keychain = nullptr;
};

TEST_F(SessionSignOutFailureTest, ASignOutTheKeychainRefusesTakesEffectAtOnceAndIsCarriedOutOnceItCan)
{
    signIn();
    const Recording visit = addVisit(QString::fromLatin1(test::clinician));
    session->signOut();
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt);
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_EQ(calls.resets, 1);
    EXPECT_EQ(account->state(), AccountStatus::State::signedOut());
    EXPECT_FALSE(api->isSignedIn());

    // Nothing more is delivered for the signed-out account.
    test::runSync(delivery->sweep());
    EXPECT_TRUE(stored(visit.id));
    EXPECT_TRUE(emulator.recordings().empty());

    ASSERT_TRUE(test::waitUntil([&] { return keychain->clears >= 3; }, 10s)) << "the removal is tried again";
    EXPECT_EQ(keychain->values.size(), 3u);
    keychain->refuses = false;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(keychain->mutex);
            return keychain->values.empty();
        },
        10s));
}

TEST_F(SessionSignOutFailureTest, ASignOutThatCannotBeSavedIsToldUntilTheKeychainRemovesTheSignInOrASignInReplacesIt)
{
    enum class End { keychainRemoves, anotherAccountSignsIn };
    for (const End end : { End::keychainRemoves, End::anotherAccountSignsIn }) {
        SCOPED_TRACE(end == End::keychainRemoves ? "the keychain removes the sign-in" : "another account signs in");
        signIn();
        keychain->refuses = true;
        // Neither the settings nor the second place can take the record.
        const UnwritableFolder unwritable(settings.path(), UnwritableFolder::Cause::readOnly);
        const UnwritableFolder secondUnwritable(secondPlace.path(), UnwritableFolder::Cause::readOnly);
        if (!unwritable.isValid() || !secondUnwritable.isValid())
            GTEST_SKIP() << UnwritableFolder::unavailable;
        takeIssues();
        session->signOut();
        EXPECT_TRUE(session->isSignOutAtRisk());
        const std::vector<CaptureIssue> told = awaitUnsavedSignOutIssues([this] { return takeIssues(); }, 10s);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].metadata.value(QStringLiteral("status")), QString::number(Keychain::accessDenied));

        if (end == End::keychainRemoves) {
            keychain->refuses = false;
            ASSERT_TRUE(test::waitUntil([&] { return !session->isSignOutAtRisk(); }, 10s));
            std::lock_guard lock(keychain->mutex);
            EXPECT_TRUE(keychain->values.empty());
        } else {
            signIn(test::colleague);
            EXPECT_FALSE(session->isSignOutAtRisk());
            std::lock_guard lock(keychain->mutex);
            EXPECT_EQ(keychain->values[Key::account], QString::fromLatin1(test::colleague));
            EXPECT_EQ(keychain->values.size(), 3u) << "none of the new sign-in's items is removed";
        }
        // Nothing written down, and nothing owed: a launch now finds what the keychain holds.
        EXPECT_FALSE(signOutOwedOnDisk(settingsFile()));
        EXPECT_TRUE(unsavedSignOutIssues(takeIssues()).empty());
    }
}

/// Runs the task and answers the longest the GUI thread's event loop went without a turn meanwhile.
template<typename T> qint64 longestStall(QCoro::Task<T> task)
{
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    ticker.start(10);
    test::runSync(std::move(task));
    return std::max(longest, sinceTick.elapsed());
}

/// A keychain that takes its time over every answer, as one waiting for the user to unlock it does.
class SlowTokenStore : public test::FakeTokenStore
{
public:
    std::atomic<bool> slow { false };

    KeychainStore::Reading lookup(Key key) override
    {
        pause();
        return FakeTokenStore::lookup(key);
    }
    KeychainStatus write(const std::optional<QString> &value, Key key) override
    {
        pause();
        return FakeTokenStore::write(value, key);
    }
    void clear() override
    {
        pause();
        FakeTokenStore::clear();
    }
    KeychainStatus clearReportingFailure() override
    {
        pause();
        FakeTokenStore::clear();
        return Keychain::success;
    }

private:
    void pause() const
    {
        if (slow)
            QThread::msleep(1200);
    }
};

class SessionSlowKeychainTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        auto backing = std::make_unique<SlowTokenStore>();
        slow = backing.get();
        // As the application builds it: the cache over the keychain.
        tokens = std::make_shared<CachingTokenStore>(std::move(backing));
        build();
    }

    SlowTokenStore *slow = nullptr;
};

TEST_F(SessionSlowKeychainTest, SignInAndSignOutKeepTheEventLoopTurningWhileTheKeychainTakesItsTime)
{
    slow->slow = true;
    const auto signingIn
        = longestStall(session->signIn(QString::fromLatin1(test::clinician), QString::fromLatin1(test::password)));
    EXPECT_TRUE(session->isSignedIn()) << session->signInError().value_or(QString()).toStdString();
    EXPECT_LT(signingIn, 600) << "the GUI thread waited on the keychain";
    EXPECT_GE(slow->writes, 3) << "the credentials were written, slowly";

    QElapsedTimer signingOut;
    signingOut.start();
    session->signOut();
    EXPECT_LT(signingOut.elapsed(), 600) << "the GUI thread waited on the keychain";
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(slow->mutex);
            return slow->values.empty();
        },
        10s));
    slow->slow = false;
}

/// A keychain that is there but gives no answer while it is stuck: every call gives up after a wait, as the
/// keychain's own time limit makes it, having done nothing.
class StuckTokenStore : public test::FakeTokenStore
{
public:
    static constexpr auto wait = 1000ms;

    KeychainStore::Reading lookup(Key key) override
    {
        if (isMainThread())
            ++readsOnTheGUIThread;
        if (!giveUp())
            return FakeTokenStore::lookup(key);
        ++unansweredReads;
        return { std::nullopt, Keychain::failure };
    }
    KeychainStatus write(const std::optional<QString> &value, Key key) override
    {
        return giveUp() ? Keychain::failure : FakeTokenStore::write(value, key);
    }
    KeychainStatus clearReportingFailure() override
    {
        ++removals;
        if (giveUp())
            return Keychain::failure;
        FakeTokenStore::clear();
        return Keychain::success;
    }

    bool holdsNoSignIn()
    {
        std::lock_guard lock(mutex);
        return !values.count(Key::accessToken) && !values.count(Key::refreshToken) && !values.count(Key::account);
    }

    std::atomic<bool> stuck { false };
    std::atomic<int> readsOnTheGUIThread { 0 };
    std::atomic<int> unansweredReads { 0 };
    std::atomic<int> removals { 0 };

private:
    bool giveUp() const
    {
        if (stuck)
            QThread::msleep(wait.count());
        return stuck;
    }
};

class SessionStuckKeychainTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        launch({});
    }

    /// A launch over a keychain holding values, stuck from the start or not; the cache and models are new,
    /// the settings those of the launch before.
    void launch(std::map<Key, QString> values, bool stuckAtLaunch = false)
    {
        auto backing = std::make_unique<StuckTokenStore>();
        backing->values = std::move(values);
        backing->stuck = stuckAtLaunch;
        stuck = backing.get();
        tokens = std::make_shared<CachingTokenStore>(std::move(backing));
        calls = {};
        DeliveryCoordinator::Options options;
        options.sleeper = gate.sleeper();
        build(std::move(options));
    }

    std::map<Key, QString> held()
    {
        std::lock_guard lock(stuck->mutex);
        return stuck->values;
    }

    /// Ends this run at once, whatever it was doing, and launches again over what the keychain holds.
    void relaunch(bool stuckAtLaunch = false)
    {
        std::map<Key, QString> values = held();
        ServiceFixture::TearDown();
        launch(std::move(values), stuckAtLaunch);
    }

    /// Signs in while the keychain answers, then launches again over what it holds.
    void signInAndRelaunch()
    {
        signIn();
        relaunch();
    }

    std::optional<Recording> storedCopy(const QUuid &id) const
    {
        for (const Recording &recording : store->all())
            if (recording.id == id)
                return recording;
        return std::nullopt;
    }

    /// The milliseconds the GUI thread spent in the steps.
    static qint64 timed(const std::function<void()> &steps)
    {
        QElapsedTimer timer;
        timer.start();
        steps();
        return timer.elapsed();
    }

    StuckTokenStore *stuck = nullptr;
    /// The retry loop's waits, which the test ends.
    test::GatedSleeper gate;
};

TEST_F(SessionStuckKeychainTest, SignedOutWhileTheKeychainGivesNoAnswerThenSignedInWithItsAccountOnceItDoes)
{
    signInAndRelaunch();
    stuck->stuck = true;
    const Recording visit = addVisit(QString::fromLatin1(test::clinician));
    const auto everyCheck = [&] {
        RecentFeed feed(*api, *store, issues, {}, [this] { return api->accountName(); });
        recent->rebuild(store->all());
        api->isSignedIn();
        api->accountName();
        test::runSync(delivery->sweep());
        test::runSync(account->refresh());
        test::runSync(recent->refresh());
    };

    // At launch, before the stored sign-in has been read: nothing is known, nothing waits.
    EXPECT_LT(timed(everyCheck), 400) << "the GUI thread waited on the keychain";
    EXPECT_FALSE(api->isSignedIn());

    // The restore reads off the GUI thread; until it has an answer the session is being checked.
    QCoro::Task<> restoring = session->restore();
    EXPECT_FALSE(session->isRestored());
    EXPECT_LT(longestStall(std::move(restoring)), 400) << "the GUI thread waited on the keychain";
    // A keychain that gives no answer is not a sign-in: the session is signed out, with no account.
    EXPECT_TRUE(session->isRestored());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt);
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_EQ(calls.reevaluations, 0);

    // Meanwhile nothing waits on the keychain on the GUI thread, and nothing is sent.
    EXPECT_LT(timed(everyCheck), 400) << "the GUI thread waited on the keychain";
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_TRUE(emulator.recordings().empty());
    EXPECT_TRUE(stored(visit.id));

    // The sign-in is read again while the keychain gives no answer, and applied once it answers: signed in
    // with its account, without a restart, and the visit that waited is delivered.
    const int unanswered = stuck->unansweredReads;
    ASSERT_TRUE(test::waitUntil([&] { return stuck->unansweredReads > unanswered; }, 10s)) << "read again";
    stuck->stuck = false;
    ASSERT_TRUE(test::waitUntil([&] { return session->isSignedIn(); }, 10s));
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::clinician));
    EXPECT_TRUE(api->isSignedIn());
    EXPECT_EQ(calls.reevaluations, 1);
    EXPECT_TRUE(test::waitUntil([&] { return !stored(visit.id); }, 10s)) << "the visit that waited is delivered";
    EXPECT_EQ(emulator.recordings().size(), 1u);
    EXPECT_EQ(account->state(), AccountStatus::State::loaded());
    EXPECT_EQ(stuck->readsOnTheGUIThread, 0);
}

TEST_F(SessionStuckKeychainTest, ASignOutWhileTheKeychainGivesNoAnswerTakesEffectAtOnceAndLeavesNothingBehind)
{
    signIn();
    const Recording visit = addVisit(QString::fromLatin1(test::clinician));
    stuck->stuck = true;

    QElapsedTimer signingOut;
    signingOut.start();
    session->signOut();
    EXPECT_LT(signingOut.elapsed(), 400) << "the GUI thread waited on the keychain";
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt);
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_EQ(account->state(), AccountStatus::State::signedOut());
    EXPECT_FALSE(api->isSignedIn());
    test::runSync(delivery->sweep());
    EXPECT_TRUE(stored(visit.id)) << "nothing more is delivered";
    EXPECT_TRUE(emulator.recordings().empty());

    // The removal is tried again until the keychain answers, and then leaves no part of the sign-in.
    ASSERT_TRUE(test::waitUntil([&] { return stuck->removals >= 2; }, 10s));
    EXPECT_FALSE(stuck->holdsNoSignIn());
    stuck->stuck = false;
    ASSERT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn(); }, 10s));

    // The next launch finds no sign-in.
    relaunch();
    test::runSync(session->restore());
    EXPECT_TRUE(session->isRestored());
    EXPECT_FALSE(session->isSignedIn());
}

TEST_F(SessionStuckKeychainTest, ASignOutTheKeychainHadNotCarriedOutByTheQuitIsCarriedOutFirstAtTheNextLaunch)
{
    signIn();
    stuck->stuck = true;
    session->signOut();
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_TRUE(signOutOwed()) << "recorded by the time the sign-out shows";

    // Quit at once, the keychain still stuck: every item of the sign-in is still stored, and the next launch
    // finds the keychain as stuck.
    ASSERT_FALSE(stuck->holdsNoSignIn());
    relaunch(true);
    const Recording visit = addVisit(QString::fromLatin1(test::clinician));
    test::runSync(session->restore());
    EXPECT_TRUE(session->isRestored());
    EXPECT_FALSE(session->isSignedIn()) << "signed out, whatever the keychain still holds";
    EXPECT_EQ(session->accountName(), std::nullopt);
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_EQ(calls.reevaluations, 0);
    test::runSync(delivery->sweep());
    EXPECT_TRUE(stored(visit.id)) << "nothing is delivered for the account that signed out";

    // Once the keychain answers the removal is carried out, and the session stays signed out. While it is
    // stuck the launch cannot learn whose sign-in it holds, and removes nothing.
    ASSERT_TRUE(test::waitUntil([&] { return stuck->unansweredReads >= 2; }, 60s));
    EXPECT_EQ(stuck->removals, 0);
    stuck->stuck = false;
    ASSERT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn(); }, 60s))
        << "the launch removes the sign-in the quit left";
    EXPECT_TRUE(test::waitUntil([&] { return !signOutOwed(); }, 60s)) << "nothing is owed once it is done";
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(api->isSignedIn());
    test::runSync(delivery->sweep());
    EXPECT_TRUE(emulator.recordings().empty());

    // With the removal done, the next launch removes nothing, and a sign-in survives the launch after.
    relaunch();
    test::runSync(session->restore());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(stuck->removals, 0);
    signIn(test::colleague);
    relaunch();
    test::runSync(session->restore());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::colleague));
    EXPECT_EQ(stuck->removals, 0);
}

TEST_F(SessionStuckKeychainTest, ASignOutTheSettingsCannotTakeIsKeptInTheSecondPlaceAndHoldsAcrossALaunch)
{
    for (const auto cause : { UnwritableFolder::Cause::readOnly, UnwritableFolder::Cause::full }) {
        SCOPED_TRACE(UnwritableFolder::name(cause));
        signIn();
        const Recording visit = addVisit(QString::fromLatin1(test::clinician));
        stuck->stuck = true;
        std::optional<UnwritableFolder> unwritable(std::in_place, settings.path(), cause);
        if (!unwritable->isValid())
            GTEST_SKIP() << UnwritableFolder::unavailable;
        takeIssues();
        test::SignalCounter riskChanges(session.get(), &SessionModel::isSignOutAtRiskChanged);

        // Neither the keychain nor the settings have it, but the second place does: the sign-out is never at
        // risk, and nothing is said.
        session->signOut();
        EXPECT_FALSE(session->isSignedIn());
        EXPECT_FALSE(session->isSignOutAtRisk());
        EXPECT_EQ(riskChanges.count(), 0);
        EXPECT_FALSE(signOutOwedOnDisk(settingsFile()));
        EXPECT_TRUE(signOutOwedOnDisk(secondRecordFile()));
        ASSERT_TRUE(test::waitUntil([&] { return stuck->removals >= 2; }, 60s));
        EXPECT_TRUE(unsavedSignOutIssues(takeIssues()).empty());

        // Quit at once, while it is all still so; by the next launch the keychain answers and the settings
        // take writes again. That launch holds the sign-out, removes the sign-in and clears both files, and
        // sends nothing for the account that signed out.
        std::map<Key, QString> values = held();
        ServiceFixture::TearDown();
        unwritable.reset();
        launch(std::move(values));
        test::runSync(session->restore());
        EXPECT_FALSE(session->isSignedIn());
        EXPECT_FALSE(api->isSignedIn());
        EXPECT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn(); }, 10s));
        EXPECT_TRUE(test::waitUntil([&] { return !signOutOwed(); }, 10s));
        EXPECT_FALSE(QFileInfo::exists(secondRecordFile()));
        const std::size_t sent = emulator.recordings().size();
        test::runSync(delivery->sweep());
        EXPECT_TRUE(stored(visit.id));
        EXPECT_EQ(emulator.recordings().size(), sent);
    }
}

TEST_F(SessionStuckKeychainTest, ASignOutNeitherPlaceCanTakeIsToldAndWrittenAgainUntilOneDoesAndHoldsAcrossALaunch)
{
    enum class Lifted { settings, secondPlace };
    for (const auto cause : { UnwritableFolder::Cause::readOnly, UnwritableFolder::Cause::full }) {
        for (const Lifted lifted : { Lifted::settings, Lifted::secondPlace }) {
            SCOPED_TRACE(UnwritableFolder::name(cause));
            SCOPED_TRACE(lifted == Lifted::settings ? "the settings take it again" : "the second place does");
            signIn();
            const Recording visit = addVisit(QString::fromLatin1(test::clinician));
            stuck->stuck = true;
            UnwritableFolder settingsUnwritable(settings.path(), cause);
            UnwritableFolder secondUnwritable(secondPlace.path(), cause);
            if (!settingsUnwritable.isValid() || !secondUnwritable.isValid())
                GTEST_SKIP() << UnwritableFolder::unavailable;
            takeIssues();
            test::SignalCounter riskChanges(session.get(), &SessionModel::isSignOutAtRiskChanged);

            // The sign-out shows at once, and so does the risk: neither the keychain nor a file has it.
            session->signOut();
            EXPECT_FALSE(session->isSignedIn());
            EXPECT_TRUE(session->isSignOutAtRisk());
            EXPECT_FALSE(signOutOwed());

            // Once the keychain has not removed the sign-in either, an issue says so, once, with what to do.
            const std::vector<CaptureIssue> told = awaitUnsavedSignOutIssues([this] { return takeIssues(); }, 30s);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].severity, CaptureIssue::Severity::failed);
            EXPECT_EQ(told[0].code, CaptureIssue::Code::keychainWriteFailed);
            EXPECT_EQ(told[0].message, SignOutKeeper::atRiskMessage(settingsFile(), secondPlace.path()));
            EXPECT_TRUE(SignOutKeeper::isAtRiskIssue(told[0]));

            // The record is written again on its waits: once one place takes it, the risk is over and nothing
            // more is said, while the keychain's removal goes on failing.
            ASSERT_TRUE((lifted == Lifted::settings ? settingsUnwritable : secondUnwritable).lift());
            ASSERT_TRUE(test::waitUntil([&] { return !session->isSignOutAtRisk(); }, 60s));
            EXPECT_TRUE(signOutOwedOnDisk(lifted == Lifted::settings ? settingsFile() : secondRecordFile()));
            EXPECT_EQ(riskChanges.count(), 2);
            const int removals = stuck->removals;
            ASSERT_TRUE(test::waitUntil([&] { return stuck->removals >= removals + 2; }, 60s));
            EXPECT_FALSE(stuck->holdsNoSignIn());
            EXPECT_TRUE(unsavedSignOutIssues(takeIssues()).empty());

            // Quit with the keychain still stuck; by the next launch it answers, and that launch holds the
            // sign-out: it removes the sign-in, and nothing is sent for the account that signed out.
            relaunch();
            test::runSync(session->restore());
            EXPECT_FALSE(session->isSignedIn());
            EXPECT_FALSE(api->isSignedIn());
            EXPECT_FALSE(session->isSignOutAtRisk());
            EXPECT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn(); }, 10s));
            EXPECT_TRUE(test::waitUntil([&] { return !signOutOwed(); }, 10s));
            const std::size_t sent = emulator.recordings().size();
            test::runSync(delivery->sweep());
            EXPECT_TRUE(stored(visit.id));
            EXPECT_EQ(emulator.recordings().size(), sent);
        }
    }
}

TEST_F(SessionStuckKeychainTest, ARecordTheSettingsCannotClearIsClearedOnceTheyCanAndTheNextSignInHoldsAcrossALaunch)
{
    enum class Colleague { signsInBefore, signsInAfter };
    for (const Colleague when : { Colleague::signsInBefore, Colleague::signsInAfter }) {
        SCOPED_TRACE(when == Colleague::signsInBefore ? "the colleague signs in before the settings take writes"
                                                      : "the colleague signs in after");
        signIn();
        stuck->stuck = true;
        session->signOut();
        ASSERT_TRUE(signOutOwedOnDisk(settingsFile()));

        // The keychain carries the sign-out out at a moment the settings take no write.
        std::optional<UnwritableFolder> unwritable(std::in_place, settings.path(), UnwritableFolder::Cause::readOnly);
        if (!unwritable->isValid())
            GTEST_SKIP() << UnwritableFolder::unavailable;
        stuck->stuck = false;
        ASSERT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn(); }, 10s));
        EXPECT_FALSE(session->isSignOutAtRisk()) << "the sign-out itself is safe";
        EXPECT_TRUE(signOutOwedOnDisk(settingsFile()));

        // The clear is written again until the settings take it, whoever signs in meanwhile.
        if (when == Colleague::signsInBefore)
            signIn(test::colleague);
        ASSERT_TRUE(unwritable->lift());
        EXPECT_TRUE(test::waitUntil([&] { return !signOutOwed(); }, 30s));
        if (when == Colleague::signsInAfter)
            signIn(test::colleague);

        // The next launch keeps the colleague's sign-in.
        relaunch();
        test::runSync(session->restore());
        EXPECT_TRUE(session->isSignedIn());
        EXPECT_EQ(session->accountName(), QString::fromLatin1(test::colleague));
        EXPECT_EQ(held()[Key::account], QString::fromLatin1(test::colleague));
        EXPECT_EQ(stuck->removals, 0) << "nothing of the colleague's sign-in is removed";
        session->signOut();
        ASSERT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn() && !signOutOwed(); }, 10s));
        unwritable.reset();
    }
}

TEST_F(SessionStuckKeychainTest, ARecordNoWriteCouldClearRemovesNoSignInOfAnotherAccountAtTheNextLaunch)
{
    signIn();
    stuck->stuck = true;
    session->signOut();
    ASSERT_TRUE(signOutOwedOnDisk(settingsFile()));

    // The keychain removes the sign-in while the settings take no write, and stay so: a colleague signs in,
    // and the application ends with the record still on disk.
    std::optional<UnwritableFolder> unwritable(std::in_place, settings.path(), UnwritableFolder::Cause::readOnly);
    if (!unwritable->isValid())
        GTEST_SKIP() << UnwritableFolder::unavailable;
    stuck->stuck = false;
    ASSERT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn(); }, 10s));
    signIn(test::colleague);
    ASSERT_TRUE(signOutOwedOnDisk(settingsFile()));
    relaunch();

    // The record is not the colleague's: the launch keeps the sign-in, and clears the record once it can.
    test::runSync(session->restore());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::colleague));
    EXPECT_TRUE(api->isSignedIn());
    EXPECT_EQ(held()[Key::account], QString::fromLatin1(test::colleague));
    EXPECT_EQ(held().size(), 3u) << "none of the colleague's items is removed";
    EXPECT_EQ(stuck->removals, 0);
    ASSERT_TRUE(unwritable->lift());
    EXPECT_TRUE(test::waitUntil([&] { return !signOutOwed(); }, 30s));
    const Recording visit = addVisit(QString::fromLatin1(test::colleague));
    test::runSync(delivery->sweep());
    EXPECT_FALSE(stored(visit.id)) << "the colleague's visit goes to the colleague";
    unwritable.reset();
}

TEST_F(SessionStuckKeychainTest, ALaunchRemovesTheStoredSignInOnlyWhenTheRecordCoversIt)
{
    const QString colleague = QString::fromLatin1(test::colleague);
    struct Case
    {
        const char *name;
        std::function<void()> write;
        bool removed;
    };
    const Case cases[] = {
        { "the record names the account signed in", [&] { ASSERT_TRUE(SignOutRecord(settingsFile()).owe(colleague)); },
            true },
        { "kept beside the recordings, it names it",
            [&] { ASSERT_TRUE(SignOutRecord(secondRecordFile()).owe(colleague)); }, true },
        { "the record names another account",
            [&] { ASSERT_TRUE(SignOutRecord(settingsFile()).owe(QString::fromLatin1(test::clinician))); }, false },
        { "the record is of a sign-in without its account",
            [&] { ASSERT_TRUE(SignOutRecord(settingsFile()).owe(std::nullopt)); }, false },
        // As it was read before records named their account.
        { "the record names no account",
            [&] {
                QFile file(settingsFile());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("[General]\nsignInRemovalOwed=true\n");
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(test::colleague);
        ASSERT_FALSE(signOutOwed());
        c.write();
        relaunch();
        test::runSync(session->restore());
        EXPECT_EQ(session->isSignedIn(), !c.removed);
        EXPECT_EQ(api->isSignedIn(), !c.removed);
        if (c.removed) {
            EXPECT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn(); }, 10s));
        } else {
            EXPECT_EQ(session->accountName(), colleague);
            EXPECT_EQ(held().size(), 3u);
            EXPECT_EQ(stuck->removals, 0);
        }
        EXPECT_TRUE(test::waitUntil([&] { return !signOutOwed(); }, 10s)) << "the record is settled either way";
        if (!c.removed) {
            session->signOut();
            ASSERT_TRUE(test::waitUntil([&] { return stuck->holdsNoSignIn() && !signOutOwed(); }, 10s));
        }
    }
}

TEST_F(SessionStuckKeychainTest, ASignInAfterASignOutTheKeychainHadNotCarriedOutKeepsItsItemsAcrossALaunch)
{
    signIn();
    stuck->stuck = true;
    session->signOut();
    ASSERT_TRUE(test::waitUntil([&] { return stuck->removals >= 1; }, 60s));

    // Another account signs in once the keychain answers, and the application is quit at once.
    stuck->stuck = false;
    signIn(test::colleague);
    EXPECT_FALSE(signOutOwed());
    relaunch();
    test::runSync(session->restore());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::colleague));
    EXPECT_EQ(held()[Key::account], QString::fromLatin1(test::colleague));
    EXPECT_EQ(stuck->removals, 0) << "nothing of the new sign-in is removed";

    // Its visits go to it.
    const Recording visit = addVisit(QString::fromLatin1(test::colleague));
    test::runSync(delivery->sweep());
    EXPECT_FALSE(stored(visit.id));
    EXPECT_EQ(emulator.recordings().size(), 1u);
}

TEST_F(SessionStuckKeychainTest, AKeychainPauseWhileSignedInHoldsAnUploadNeedingARefreshForTheNextRetry)
{
    signInAndRelaunch();
    test::runSync(session->restore());
    ASSERT_TRUE(session->isSignedIn());
    takeIssues();

    // The upload's token has expired, and the refresh token is in the keychain, which gives no answer.
    emulator.expireAccessTokens();
    stuck->stuck = true;
    const Recording visit = addVisit(QString::fromLatin1(test::clinician));
    delivery->start();
    ASSERT_TRUE(test::waitUntil([&] { return gate.waits.size() == 1; }, 60s)) << "the first sweep ended";

    // The visit waits for a retry, as after any failure that a later attempt can get past; nothing asks the
    // user, who is still signed in, to sign in.
    const std::optional<Recording> kept = storedCopy(visit.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state, Recording::State::awaitingUpload());
    EXPECT_EQ(kept->deliveryAttempts, 1);
    EXPECT_EQ(gate.waits[0], DeliveryCoordinator::defaultRetryWaits[1]) << "backs off as after any failure";
    const DeliveryCoordinator::Status status = delivery->status();
    EXPECT_EQ(status.kind, DeliveryCoordinator::Status::Case::failed);
    const auto asksToSignIn
        = [](const QString &text) { return text.contains(QStringLiteral("sign in"), Qt::CaseInsensitive); };
    EXPECT_FALSE(asksToSignIn(status.text)) << status.text.toStdString();
    EXPECT_FALSE(asksToSignIn(kept->lastDeliveryError.value_or(QString())));
    const std::vector<CaptureIssue> issued = takeIssues();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].message, DeliveryCoordinator::retryingMessage);
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_EQ(sessionExpiredCalls, 0);
    EXPECT_TRUE(emulator.recordings().empty());

    // The next retry, once the keychain answers, delivers it.
    stuck->stuck = false;
    gate.release();
    EXPECT_TRUE(test::waitUntil([&] { return !stored(visit.id); }, 60s));
    EXPECT_EQ(emulator.recordings().size(), 1u);
    EXPECT_TRUE(session->isSignedIn());
}

class SessionKeychainTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        ServiceFixture::SetUp();
        for (Key key : { Key::accessToken, Key::refreshToken, Key::account, Key::installID })
            KeychainStore::deleteItem(key);
        tokens = std::make_shared<CachingTokenStore>(std::make_unique<KeychainTokenStore>());
        build();
    }

    void TearDown() override
    {
        ServiceFixture::TearDown();
        if (test::servicesRunning())
            KeychainStore::deleteAll();
    }

    /// The next launch: fresh stores and models over the same keychain.
    void relaunch()
    {
        ServiceFixture::TearDown();
        tokens = std::make_shared<CachingTokenStore>(std::make_unique<KeychainTokenStore>());
        calls = {};
        build();
    }
};

TEST_F(SessionKeychainTest, ANewLaunchRestoresTheSignInFromTheKeychain)
{
    signIn();
    relaunch();
    EXPECT_FALSE(session->isRestored());
    test::runSync(session->restore());
    EXPECT_TRUE(session->isRestored());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::clinician));
    EXPECT_EQ(calls.reevaluations, 1);

    test::runSync(account->refresh());
    EXPECT_EQ(account->state(), AccountStatus::State::loaded()) << "the restored tokens are the service's";
}

TEST_F(SessionKeychainTest, SignOutKeepsTheInstallationIdentifier)
{
    ASSERT_EQ(KeychainStore::write(QStringLiteral("install-7"), Key::installID), Keychain::success);
    signIn();
    session->signOut();
    ASSERT_TRUE(test::waitUntil(
        [] {
            for (Key key : { Key::accessToken, Key::refreshToken, Key::account })
                if (KeychainStore::lookup(key).status != Keychain::itemNotFound)
                    return false;
            return true;
        },
        10s));
    EXPECT_EQ(KeychainStore::read(Key::installID), QStringLiteral("install-7"));

    relaunch();
    test::runSync(session->restore());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_TRUE(session->isRestored());
}

} // namespace
} // namespace velmora
