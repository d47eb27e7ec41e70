#pragma once

#include "VelmoraCaptureCore/service/KeychainStore.h"

#include <QString>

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
    /// gone), so that a sign-out that left credentials behind is not taken for done. Stores that cannot
    /// fail need not override it.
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
};

} // namespace velmora
