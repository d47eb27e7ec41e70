/*
 * Runs TokenStoring's blocking keychain operations on one queue shared by every operation and
 * hands their results back as coroutine tasks. Each static Async method wraps its work in a
 * std::function, and onKeychainQueue queues it and fulfils a shared promise whose future the
 * calling coroutine awaits. The IfWanted variants and clearIfOwnedAsync ask stillWanted() on the
 * queue first and answer none when it is false. Each lambda captures the store's shared_ptr, so
 * the store lives until its work has run.
 */
#include "VelmoraCaptureCore/service/TokenStoring.h"

#include "Platform/SerialQueue.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>

namespace velmora {

namespace {

SerialQueue &keychainQueue()
{
    // Never destroyed: a keychain call may still be under way while the process exits.
    static auto *queue = new SerialQueue(QStringLiteral("co.velmora.VelmoraCapture.tokens"));
    return *queue;
}

template<typename Result> QCoro::Task<Result> onKeychainQueue(std::function<Result()> work)
{
    // Shared with the queued lambda, so the work can still fulfil and finish the promise after the
    // awaiting coroutine has gone; the coroutine keeps only the future.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    // Started before the work is queued, so the future counts as running from the moment the
    // caller awaits it.
    promise->start();
    keychainQueue().async([work = std::move(work), promise] {
        try {
            promise->addResult(work());
        } catch (...) {
            // An exception from work is stored in the promise rather than left to escape on the
            // queue's thread.
            promise->setException(std::current_exception());
        }
        // Reached after a result or an exception alike, so the awaiting coroutine is resumed in
        // both cases.
        promise->finish();
    });
    const Result result = co_await future;
    co_return result;
}

/// work on the keychain's queue, unless stillWanted() is false by its turn: then none.
QCoro::Task<std::optional<KeychainStatus>> onKeychainQueueIfWanted(
    TokenStoring::StillWanted stillWanted, std::function<KeychainStatus()> work)
{
    // The check sits inside the queued work, so it is asked when the work's turn comes, not when
    // it is queued: a sign-in or sign-out made while earlier work waited is seen.
    std::function<std::optional<KeychainStatus>()> guarded
        = [stillWanted = std::move(stillWanted), work = std::move(work)]() -> std::optional<KeychainStatus> {
        if (!stillWanted())
            return std::nullopt;
        return work();
    };
    return onKeychainQueue(std::move(guarded));
}

} // namespace

QCoro::Task<KeychainStore::Reading> TokenStoring::lookupAsync(
    std::shared_ptr<TokenStoring> store, KeychainStore::Key key)
{
    // A memory answer returns at once, without waiting behind operations already queued.
    if (std::optional<KeychainStore::Reading> known = store->lookupInMemory(key))
        co_return std::move(*known);
    std::function<KeychainStore::Reading()> work = [store, key] { return store->lookup(key); };
    QCoro::Task<KeychainStore::Reading> reading = onKeychainQueue(std::move(work));
    const KeychainStore::Reading result = co_await reading;
    co_return result;
}

QCoro::Task<KeychainStatus> TokenStoring::writeAsync(
    std::shared_ptr<TokenStoring> store, std::optional<QString> value, KeychainStore::Key key)
{
    std::function<KeychainStatus()> work = [store, value = std::move(value), key] { return store->write(value, key); };
    QCoro::Task<KeychainStatus> writing = onKeychainQueue(std::move(work));
    const KeychainStatus status = co_await writing;
    co_return status;
}

QCoro::Task<std::optional<KeychainStatus>> TokenStoring::writeIfWantedAsync(
    std::shared_ptr<TokenStoring> store, std::optional<QString> value, KeychainStore::Key key, StillWanted stillWanted)
{
    QCoro::Task<std::optional<KeychainStatus>> writing = onKeychainQueueIfWanted(
        std::move(stillWanted), [store, value = std::move(value), key] { return store->write(value, key); });
    const std::optional<KeychainStatus> status = co_await writing;
    co_return status;
}

QCoro::Task<std::optional<KeychainStatus>> TokenStoring::clearReportingFailureIfWantedAsync(
    std::shared_ptr<TokenStoring> store, StillWanted stillWanted)
{
    QCoro::Task<std::optional<KeychainStatus>> clearing
        = onKeychainQueueIfWanted(std::move(stillWanted), [store] { return store->clearReportingFailure(); });
    const std::optional<KeychainStatus> status = co_await clearing;
    co_return status;
}

QCoro::Task<std::optional<TokenStoring::Removal>> TokenStoring::clearIfOwnedAsync(
    std::shared_ptr<TokenStoring> store, StillWanted stillWanted, Owns owns)
{
    std::function<std::optional<Removal>()> work
        = [store, stillWanted = std::move(stillWanted), owns = std::move(owns)]() -> std::optional<Removal> {
        if (!stillWanted())
            return std::nullopt;
        // Read here, on the queue, in the same turn as the removal, so no other queued operation
        // can store another sign-in in between.
        const KeychainStore::Reading account = store->lookup(KeychainStore::Key::account);
        // An unreadable account removes nothing and passes the keychain's status on.
        if (!account.isAnswer())
            return Removal { account.status, false };
        // For example, a record covering account A while account B's sign-in is stored: that
        // sign-in stays, answered as success with isAnothers set.
        if (!owns(account.text))
            return Removal { Keychain::success, true };
        // Gone from memory before the keychain's answer, which may take long: it is no sign-in.
        store->forgetInMemory();
        return Removal { store->clearReportingFailure(), false };
    };
    QCoro::Task<std::optional<Removal>> clearing = onKeychainQueue(std::move(work));
    const std::optional<Removal> removal = co_await clearing;
    co_return removal;
}

} // namespace velmora
