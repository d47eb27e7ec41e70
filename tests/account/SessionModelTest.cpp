#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/service/CachingTokenStore.h"
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"

#include "tests/account/AccountTestSupport.h"
#include "tests/account/ServiceFixture.h"
#include "tests/support/Coro.h"
#include "tests/support/Services.h"

#include "Platform/MainThread.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using Key = velmora::KeychainStore::Key;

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

    test::runSync(session->signOut());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt);
    EXPECT_TRUE(session->isRestored());
    EXPECT_EQ(calls.resets, 1);
    EXPECT_EQ(account->state(), AccountStatus::State::signedOut());
    EXPECT_EQ(account->summary(), std::nullopt);
    EXPECT_FALSE(account->isSuperuser());
    EXPECT_EQ(overrides->subscription(), std::nullopt);
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_EQ(tokens->read(Key::account), std::nullopt);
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
    test::runSync(session->serverSignedOut());
    EXPECT_EQ(session->signInError(), std::nullopt);
    EXPECT_EQ(calls.resets, 1);
}

TEST_F(SessionModelTest, ConcurrentRestoresShareOneReadAndApplyOnce)
{
    auto &fake = static_cast<test::FakeTokenStore &>(*tokens);
    fake.set(Key::accessToken, QStringLiteral("stored-access"));
    const int readsBefore = fake.reads;
    test::SignalCounter restoredChanges(session.get(), &SessionModel::isRestoredChanged);

    QCoro::Task<> first = session->restore();
    QCoro::Task<> second = session->restore();
    EXPECT_TRUE(session->isRestoring());
    test::runSync(std::move(first));
    test::runSync(std::move(second));

    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt); // a token without an account item
    EXPECT_FALSE(session->isRestoring());
    EXPECT_EQ(restoredChanges.count(), 1);
    EXPECT_EQ(calls.reevaluations, 1);
    EXPECT_EQ(fake.reads - readsBefore, 2); // one read of each item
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

/// A keychain that keeps the credentials when asked to forget them.
class StubbornTokenStore : public test::FakeTokenStore
{
public:
    KeychainStatus clearReportingFailure() override { return Keychain::accessDenied; }
};

class SessionSignOutFailureTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        tokens = std::make_shared<StubbornTokenStore>();
        build();
    }
};

TEST_F(SessionSignOutFailureTest, ASignOutTheKeychainRefusedIsNotShownAsDone)
{
    signIn();
    test::runSync(session->signOut());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), QString::fromLatin1(test::clinician));
    EXPECT_EQ(calls.resets, 0);
    EXPECT_EQ(account->state(), AccountStatus::State::loaded());
    ASSERT_TRUE(session->signInError().has_value());
    EXPECT_TRUE(session->signInError()->startsWith(QStringLiteral("Couldn't sign out")))
        << session->signInError()->toStdString();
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

    const auto signingOut = longestStall(session->signOut());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(api->isSignedIn());
    EXPECT_LT(signingOut, 600) << "the GUI thread waited on the keychain";
    slow->slow = false;
}

/// A keychain that is there but never answers: every read gives up after a wait, as the keychain's own
/// time limit makes it.
class StuckTokenStore : public test::FakeTokenStore
{
public:
    static constexpr auto wait = 1000ms;

    KeychainStore::Reading lookup(Key) override
    {
        if (isMainThread())
            ++readsOnTheGUIThread;
        QThread::msleep(wait.count());
        ++reads;
        return { std::nullopt, Keychain::failure };
    }

    std::atomic<int> readsOnTheGUIThread { 0 };
};

class SessionStuckKeychainTest : public test::ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        auto backing = std::make_unique<StuckTokenStore>();
        stuck = backing.get();
        tokens = std::make_shared<CachingTokenStore>(std::move(backing));
        build();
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
};

TEST_F(SessionStuckKeychainTest, TheGUIThreadNeverWaitsTheRestoreWaitsOnceAndAVisitIsKept)
{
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

    // The restore reads off the GUI thread and waits for the keychain once, not once per item.
    QElapsedTimer restoring;
    restoring.start();
    EXPECT_LT(longestStall(session->restore()), 400) << "the GUI thread waited on the keychain";
    EXPECT_LT(restoring.elapsed(), qint64(StuckTokenStore::wait.count() * 3 / 2)) << "one wait for both items";
    EXPECT_EQ(stuck->reads, 1);
    // A keychain that does not answer is not a sign-out: the shortcut may start a visit.
    EXPECT_TRUE(session->isRestored());
    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accountName(), std::nullopt);

    // Afterwards every check, and the authorised calls' own reads, are answered from what is known.
    EXPECT_LT(timed(everyCheck), 400) << "the GUI thread waited on the keychain";
    EXPECT_TRUE(api->isSignedIn());
    EXPECT_EQ(stuck->reads, 1) << "the unanswered read was remembered";
    EXPECT_EQ(stuck->readsOnTheGUIThread, 0);

    // The visit stays on this computer, to be delivered once the keychain answers.
    ASSERT_TRUE(stored(visit.id));
    for (const Recording &recording : store->all())
        EXPECT_EQ(recording.state, Recording::State::awaitingUpload());
    EXPECT_TRUE(emulator.recordings().empty());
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
    test::runSync(session->signOut());
    EXPECT_EQ(KeychainStore::read(Key::installID), QStringLiteral("install-7"));
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account })
        EXPECT_EQ(KeychainStore::read(key), std::nullopt) << KeychainStore::rawValue(key).toStdString();

    relaunch();
    test::runSync(session->restore());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_TRUE(session->isRestored());
}

} // namespace
} // namespace velmora
