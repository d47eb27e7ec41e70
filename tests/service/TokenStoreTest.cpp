/*
 * Checks the caching token store that sits in front of a fake keychain. Each fixture test gives
 * the cache ownership of a fake, keeps a raw pointer to that fake, and counts the fake's reads,
 * writes and clears to prove which calls reach the keychain. The tests show that answers are
 * cached, including an answer that a key is absent. They also show that unanswered reads and
 * failed writes leave nothing cached, that clearing records absences, and that the first of two
 * racing reads to record its result is the one kept. The last test drives the coroutine helpers
 * and checks that they run in order, off the calling thread, and skip work that is no longer
 * wanted.
 */
#include "VelmoraCaptureCore/service/CachingTokenStore.h"

#include "support/Coro.h"
#include "support/FakeTokenStore.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace velmora;
using Key = KeychainStore::Key;

namespace {

// Fixture that builds a fresh cache over a fresh fake for each test.
struct CachingFixture : ::testing::Test
{
    CachingFixture()
    {
        // The fake is created here so that its address can be kept after ownership moves into the
        // cache.
        auto fake = std::make_unique<test::FakeTokenStore>();
        // Non-owning pointer used to seed and inspect the fake. It stays valid only as long as
        // `store` lives, because the cache owns the object.
        backing = fake.get();
        store = std::make_unique<CachingTokenStore>(std::move(fake));
    }

    test::FakeTokenStore *backing = nullptr;
    std::unique_ptr<CachingTokenStore> store;
};

} // namespace

// Both a stored value and an absence are cached. Four reads of two keys reach the fake only twice,
// once per key.
TEST_F(CachingFixture, EachKeyIsReadFromTheBackingStoreOnceValueOrAbsence)
{
    backing->set(Key::accessToken, QStringLiteral("access"));
    EXPECT_EQ(store->read(Key::accessToken), QStringLiteral("access"));
    EXPECT_EQ(store->read(Key::accessToken), QStringLiteral("access"));
    EXPECT_EQ(store->read(Key::refreshToken), std::nullopt);
    EXPECT_EQ(store->read(Key::refreshToken), std::nullopt);
    EXPECT_EQ(backing->reads, 2);

    // Changes behind the cache's back are not seen: the cache is the application's view.
    backing->set(Key::refreshToken, QStringLiteral("late"));
    EXPECT_EQ(store->read(Key::refreshToken), std::nullopt);
    // The cached absence is reported by `lookup` as itemNotFound, not as a keychain failure, even
    // though the fake now holds a value.
    EXPECT_EQ(store->lookup(Key::refreshToken).status, Keychain::itemNotFound);
}

// Every successful write goes through to the fake (three writes) and is then answered from memory,
// so no read ever reaches the fake.
TEST_F(CachingFixture, SuccessfulWritesAreReadBackWithoutTheBackingStore)
{
    EXPECT_EQ(store->write(QStringLiteral("a1"), Key::accessToken), Keychain::success);
    EXPECT_EQ(store->read(Key::accessToken), QStringLiteral("a1"));
    EXPECT_EQ(store->write(QString(), Key::accessToken), Keychain::success);
    EXPECT_EQ(store->read(Key::accessToken), std::nullopt);
    EXPECT_EQ(store->write(std::nullopt, Key::account), Keychain::success);
    EXPECT_EQ(store->read(Key::account), std::nullopt);
    EXPECT_EQ(backing->reads, 0);
    EXPECT_EQ(backing->writes, 3);
}

// The second read reaches the fake again (two reads in total) and finds the old value, because the
// failed write dropped the cached entry instead of keeping "new".
TEST_F(CachingFixture, AFailedWriteForgetsTheKeySoTheNextReadAsksAgain)
{
    backing->set(Key::refreshToken, QStringLiteral("old"));
    EXPECT_EQ(store->read(Key::refreshToken), QStringLiteral("old"));
    // An arbitrary non-success status. The test only needs the write to return it unchanged.
    backing->writeStatus = -25293;
    EXPECT_EQ(store->write(QStringLiteral("new"), Key::refreshToken), -25293);
    EXPECT_EQ(store->read(Key::refreshToken), QStringLiteral("old"));
    EXPECT_EQ(backing->reads, 2);
}

// After `clear` the three sign-in keys answer absent from memory with no further reads. The
// installation identifier cached before the clear still answers, and the fake was cleared exactly
// once.
TEST_F(CachingFixture, ClearRecordsAbsencesAndKeepsTheInstallationIdentifier)
{
    backing->set(Key::installID, QStringLiteral("install"));
    EXPECT_EQ(store->read(Key::installID), QStringLiteral("install"));
    store->write(QStringLiteral("a"), Key::accessToken);
    store->clear();
    const int readsBefore = backing->reads;
    EXPECT_EQ(store->read(Key::accessToken), std::nullopt);
    EXPECT_EQ(store->read(Key::refreshToken), std::nullopt);
    EXPECT_EQ(store->read(Key::account), std::nullopt);
    EXPECT_EQ(store->read(Key::installID), QStringLiteral("install"));
    EXPECT_EQ(backing->reads, readsBefore);
    EXPECT_EQ(backing->clears, 1);
}

// Each of the three failure statuses comes back as-is with no text, and `isAnswer` is false for
// it, so the cache keeps nothing. That gives three uncached reads plus one successful read, which
// is then served from memory: four in total.
TEST_F(CachingFixture, AReadTheKeychainCouldNotAnswerIsNotTakenForAnAbsence)
{
    backing->set(Key::accessToken, QStringLiteral("access"));
    for (KeychainStatus failure : { Keychain::notAvailable, Keychain::accessDenied, Keychain::failure }) {
        backing->readStatus = failure;
        const KeychainStore::Reading reading = store->lookup(Key::accessToken);
        EXPECT_EQ(reading.text, std::nullopt);
        EXPECT_EQ(reading.status, failure);
        EXPECT_FALSE(reading.isAnswer());
    }
    // Once the keychain answers, the signed-in state is there again, and only then cached.
    backing->readStatus = Keychain::success;
    EXPECT_EQ(store->read(Key::accessToken), QStringLiteral("access"));
    EXPECT_EQ(store->read(Key::accessToken), QStringLiteral("access"));
    EXPECT_EQ(backing->reads, 4);
}

// Reads in order: installID (1), the failed accessToken lookup (2), the successful one (3), the
// failed account lookup (4), the accessToken read after the failed write (5), and the account
// lookup that gets itemNotFound (6).
TEST_F(CachingFixture, OnlyAnswersAreRememberedAfterAnUnansweredReadOrAFailedWriteTheKeychainIsAskedAgain)
{
    backing->set(Key::installID, QStringLiteral("install"));
    backing->set(Key::accessToken, QStringLiteral("access"));
    ASSERT_EQ(store->read(Key::installID), QStringLiteral("install"));

    // A keychain that gives no answer: nothing is made of it, for that key or another.
    backing->readStatus = Keychain::failure;
    EXPECT_EQ(store->lookup(Key::accessToken).status, Keychain::failure);
    // `lookupInMemory` returns nullopt when nothing is cached for a key. This is distinct from a
    // cached Reading that holds an absence.
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account })
        EXPECT_EQ(store->lookupInMemory(key), std::nullopt) << KeychainStore::rawValue(key).toStdString();
    EXPECT_EQ(store->read(Key::installID), QStringLiteral("install")) << "what is known still answers";
    EXPECT_EQ(backing->reads, 2);

    // Once it answers, the next read has its answer.
    backing->readStatus = Keychain::success;
    EXPECT_EQ(store->lookup(Key::accessToken).text, QStringLiteral("access"));
    EXPECT_EQ(backing->reads, 3);

    // A write it did not take leaves the key to be asked for again, even right after an unanswered read.
    backing->readStatus = Keychain::failure;
    EXPECT_EQ(store->lookup(Key::account).status, Keychain::failure);
    backing->writeStatus = Keychain::failure;
    EXPECT_EQ(store->write(QStringLiteral("new"), Key::accessToken), Keychain::failure);
    EXPECT_EQ(store->lookupInMemory(Key::accessToken), std::nullopt);
    backing->readStatus = Keychain::success;
    EXPECT_EQ(store->read(Key::accessToken), QStringLiteral("access"));
    EXPECT_EQ(store->lookup(Key::account).status, Keychain::itemNotFound);
    EXPECT_EQ(backing->reads, 6);
}

// `forgetInMemory` marks the sign-in keys absent before the keychain is touched. A refused clear
// is reported but does not bring the values back, and the installation identifier is kept.
TEST_F(CachingFixture, ASignOutIsForgottenInMemoryAtOnceWhateverTheKeychainDoes)
{
    /// A keychain that keeps every item it is asked to remove.
    struct Refusing : test::FakeTokenStore
    {
        // Reports a refusal without calling the base class, so the fake keeps all four values.
        KeychainStatus clearReportingFailure() override { return Keychain::accessDenied; }
    };
    auto refusing = std::make_unique<Refusing>();
    Refusing &keychain = *refusing;
    CachingTokenStore caching(std::move(refusing));
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account, Key::installID })
        ASSERT_EQ(caching.write(KeychainStore::rawValue(key), key), Keychain::success);

    // Before the keychain is asked: the sign-in reads as gone, the installation identifier stays.
    caching.forgetInMemory();
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account }) {
        // Unlike the unanswered-read case, a Reading is present here: the sign-out is cached as a
        // known absence with itemNotFound.
        const std::optional<KeychainStore::Reading> known = caching.lookupInMemory(key);
        ASSERT_TRUE(known) << KeychainStore::rawValue(key).toStdString();
        EXPECT_EQ(known->text, std::nullopt);
        EXPECT_EQ(known->status, Keychain::itemNotFound);
    }
    EXPECT_EQ(caching.read(Key::installID), QStringLiteral("install-id"));

    // A removal the keychain refused is reported, for its caller to try again; reads still find nothing.
    EXPECT_EQ(caching.clearReportingFailure(), Keychain::accessDenied);
    EXPECT_EQ(caching.read(Key::accessToken), std::nullopt);
    // No read ever reached the keychain: every answer came from memory, even after the clear was
    // refused.
    EXPECT_EQ(keychain.reads, 0);
    EXPECT_EQ(keychain.values.size(), 4u) << "the keychain still holds them";
}

// The first thread's keychain read is held inside `beforeRead` until the second thread's read has
// completed and been cached. The first thread then fetches "first" from the fake, but the entry
// recorded earlier wins, so both threads and a later read see "second".
TEST_F(CachingFixture, OfTwoConcurrentFirstReadsTheFirstToRecordWins)
{
    std::promise<void> firstFetching, secondRecorded;
    auto secondDone = secondRecorded.get_future().share();
    std::atomic<int> call { 0 };
    // Runs on every backing read. The atomic counter tells the two threads apart: only the first
    // call blocks.
    backing->beforeRead = [&](Key) {
        if (++call == 1) {
            firstFetching.set_value();
            secondDone.wait();
            backing->set(Key::account, QStringLiteral("first"));
        } else {
            backing->set(Key::account, QStringLiteral("second"));
        }
    };

    std::optional<QString> firstResult;
    std::thread first([&] { firstResult = store->read(Key::account); });
    // Ensures the first thread is already inside its backing read before the second thread starts.
    firstFetching.get_future().wait();
    std::optional<QString> secondResult;
    std::thread second([&] { secondResult = store->read(Key::account); });
    second.join();
    secondRecorded.set_value();
    first.join();

    EXPECT_EQ(secondResult, QStringLiteral("second"));
    EXPECT_EQ(firstResult, QStringLiteral("second"));
    EXPECT_EQ(store->read(Key::account), QStringLiteral("second"));
    // One backing read per thread. The final read is answered from memory.
    EXPECT_EQ(backing->reads, 2);
}

// Uses `shared_ptr` because the async helpers take shared ownership of the store.
TEST(TokenStoreAsync, KeychainCallsRunOffTheCallingThreadInOrderAndKnownKeysAnswerAtOnce)
{
    auto fake = std::make_unique<test::FakeTokenStore>();
    test::FakeTokenStore *backing = fake.get();
    auto store = std::make_shared<CachingTokenStore>(std::move(fake));
    QThread *caller = QThread::currentThread();
    std::atomic<bool> readOnCaller = false;
    backing->beforeRead = [&](Key) { readOnCaller = readOnCaller || QThread::currentThread() == caller; };

    // Written and read back in the order asked, whichever finishes first.
    QCoro::Task<KeychainStatus> first = TokenStoring::writeAsync(store, QStringLiteral("a1"), Key::accessToken);
    QCoro::Task<KeychainStatus> second = TokenStoring::writeAsync(store, QStringLiteral("a2"), Key::accessToken);
    // The second write is run to completion before the first, yet the fake ends holding "a2". The
    // writes are applied in the order they were issued, not the order they are awaited.
    EXPECT_EQ(test::runSync(std::move(second)), Keychain::success);
    EXPECT_EQ(test::runSync(std::move(first)), Keychain::success);
    EXPECT_EQ(backing->values.at(Key::accessToken), QStringLiteral("a2"));

    // A key the cache knows is answered without the keychain; one it does not is read off this thread.
    EXPECT_EQ(test::runSync(TokenStoring::lookupAsync(store, Key::accessToken)).text, QStringLiteral("a2"));
    EXPECT_EQ(backing->reads, 0);
    backing->set(Key::account, QStringLiteral("clinician"));
    EXPECT_EQ(test::runSync(TokenStoring::lookupAsync(store, Key::account)).text, QStringLiteral("clinician"));
    EXPECT_EQ(backing->reads, 1);
    EXPECT_FALSE(readOnCaller);

    // A predicate that always returns true makes the conditional clear run. Afterwards the access
    // token reads as absent.
    EXPECT_EQ(
        test::runSync(TokenStoring::clearReportingFailureIfWantedAsync(store, [] { return true; })), Keychain::success);
    EXPECT_EQ(store->read(Key::accessToken), std::nullopt);

    // Work that a later sign-in or sign-out made moot by its turn is not done.
    std::atomic<bool> wanted { false };
    // Shared predicate. With `wanted` false, both conditional calls return nullopt and touch
    // nothing, so the write and clear counters stay where they were.
    const TokenStoring::StillWanted stillWanted = [&wanted] { return wanted.load(); };
    const int writesBefore = backing->writes;
    EXPECT_EQ(
        test::runSync(TokenStoring::writeIfWantedAsync(store, QStringLiteral("a3"), Key::accessToken, stillWanted)),
        std::nullopt);
    EXPECT_EQ(backing->writes, writesBefore);
    EXPECT_EQ(test::runSync(TokenStoring::clearReportingFailureIfWantedAsync(store, stillWanted)), std::nullopt);
    EXPECT_EQ(backing->clears, 1);
    // Flipping the flag lets the same conditional calls through. Clears go from one to two.
    wanted = true;
    EXPECT_EQ(
        test::runSync(TokenStoring::writeIfWantedAsync(store, QStringLiteral("a3"), Key::accessToken, stillWanted)),
        Keychain::success);
    EXPECT_EQ(backing->values.at(Key::accessToken), QStringLiteral("a3"));
    EXPECT_EQ(test::runSync(TokenStoring::clearReportingFailureIfWantedAsync(store, stillWanted)), Keychain::success);
    EXPECT_EQ(backing->clears, 2);
}
