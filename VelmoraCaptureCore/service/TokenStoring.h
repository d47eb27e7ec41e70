#pragma once

#include "VelmoraCaptureCore/service/KeychainStore.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

/// Where the sign-in credentials live, as the API client sees them. Every operation may be called
/// from any thread.
class TokenStoring
{
public:
    virtual ~TokenStoring() = default;

    /// The stored value, none when absent (or when the store could not answer).
    virtual std::optional<QString> read(KeychainStore::Key key) = 0;
    /// Stores value, or removes the key when it is absent or empty; answers the keychain status, 0 on
    /// success.
    virtual KeychainStatus write(const std::optional<QString> &value, KeychainStore::Key key) = 0;
    /// Forgets the sign-in: the access token, the refresh token and the account; the installation
    /// identifier stays.
    virtual void clear() = 0;

    /// clear(), answering the first keychain failure other than a missing item (0 when every item is
    /// gone), so that a removal that left credentials behind can be tried again. Stores that cannot fail
    /// need not override it.
    virtual KeychainStatus clearReportingFailure()
    {
        clear();
        return Keychain::success;
    }

    /// A read that also tells whether the store answered, so that a store it could not reach is not
    /// taken for a signed-out one. Stores that always answer need not override it.
    virtual KeychainStore::Reading lookup(KeychainStore::Key key)
    {
        std::optional<QString> value = read(key);
        const KeychainStatus status = value ? Keychain::success : Keychain::itemNotFound;
        return { std::move(value), status };
    }

    /// What the store can answer from memory, without the keychain; nothing when it would have to ask.
    virtual std::optional<KeychainStore::Reading> lookupInMemory(KeychainStore::Key) { return std::nullopt; }

    /// Answers the access token, the refresh token and the account as absent from now on, without the
    /// keychain, ahead of their removal by clear(). Stores that keep nothing in memory need not override it.
    virtual void forgetInMemory() { }

    // The keychain may take many seconds to answer (an unlock prompt, a slow Secret Service): these run the
    // operations above on one thread of their own, in the order they were asked for, and resume the caller
    // on its thread, so that the GUI thread never waits on the keychain. The store is kept alive until the
    // operation ends, even when the caller is gone by then.

    /// lookup(), answered at once when lookupInMemory() can.
    static QCoro::Task<KeychainStore::Reading> lookupAsync(std::shared_ptr<TokenStoring> store, KeychainStore::Key key);
    static QCoro::Task<KeychainStatus> writeAsync(
        std::shared_ptr<TokenStoring> store, std::optional<QString> value, KeychainStore::Key key);

    /// Asked on the keychain's thread when an operation's turn comes: whether a later sign-in or sign-out
    /// has made it moot meanwhile.
    using StillWanted = std::function<bool()>;
    /// writeAsync() and clearReportingFailure() on that thread, doing nothing and answering none when
    /// stillWanted() is false by their turn.
    static QCoro::Task<std::optional<KeychainStatus>> writeIfWantedAsync(std::shared_ptr<TokenStoring> store,
        std::optional<QString> value, KeychainStore::Key key, StillWanted stillWanted);
    static QCoro::Task<std::optional<KeychainStatus>> clearReportingFailureIfWantedAsync(
        std::shared_ptr<TokenStoring> store, StillWanted stillWanted);

    /// What a removal of one owner's sign-in came to.
    struct Removal
    {
        KeychainStatus status = Keychain::success;
        /// The stored sign-in was not the owner's, and stays whole.
        bool isAnothers = false;
    };
    /// Whether the sign-in stored under an account (none: one without its account) is to be removed.
    using Owns = std::function<bool(const std::optional<QString> &account)>;
    /// On the keychain's thread, when stillWanted() is still true by its turn (else none): reads the stored
    /// account, and when owns() it, forgets the sign-in in memory and removes it as
    /// clearReportingFailure() does; a keychain that does not say which account it holds removes nothing
    /// and answers its status.
    static QCoro::Task<std::optional<Removal>> clearIfOwnedAsync(
        std::shared_ptr<TokenStoring> store, StillWanted stillWanted, Owns owns);
};

} // namespace velmora
