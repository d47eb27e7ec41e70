#pragma once

#include "Platform/Keychain.h"

#include <QString>

#include <optional>

namespace velmora {

/// The sign-in items in the user's keychain: one item per key under the service
/// "co.velmora.VelmoraCapture", the key's raw value as the account, the text as UTF-8. Stateless;
/// every operation is synchronous and may be called from any thread.
class KeychainStore
{
public:
    enum class Key { accessToken, refreshToken, account, installID };

    /// A fixed literal: items stay where they are whatever the application is called at run time.
    static inline const QString service = QStringLiteral("co.velmora.VelmoraCapture");

    /// "access-token", "refresh-token", "account", "install-id": the keychain account names.
    static QString rawValue(Key key);
    /// Accepts exactly the four raw values.
    static std::optional<Key> keyFromRawValue(const QString &raw);

    /// A read with its keychain status. The status tells a missing item (Keychain::itemNotFound) from a
    /// keychain that could not answer; an item that is not UTF-8 reads as no text with status 0.
    struct Reading
    {
        std::optional<QString> text;
        KeychainStatus status = Keychain::failure;

        /// Whether the keychain said what it holds: a text, or that there is no item.
        bool isAnswer() const { return status == Keychain::success || status == Keychain::itemNotFound; }
    };

    /// The item's text, or none when there is no item, it cannot be read, or it is not UTF-8.
    static std::optional<QString> read(Key key);
    static Reading lookup(Key key);
    /// Stores the text under key; an absent or empty text deletes the item instead and answers 0.
    static KeychainStatus write(const std::optional<QString> &value, Key key);
    static void deleteItem(Key key);
    /// Deletes the access token, the refresh token and the account; the installation identifier stays.
    static void deleteAll();
    /// deleteAll(), answering the first status other than success or a missing item (0 when all three
    /// items are gone).
    static KeychainStatus deleteAllReportingFailure();
};

} // namespace velmora
