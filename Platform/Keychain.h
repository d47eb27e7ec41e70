#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

namespace velmora {

/// A keychain status: 0 for success, the negative numbers below for failures.
using KeychainStatus = int32_t;

/// The user's keychain: generic-password items in the Secret Service (through QtKeychain), one item
/// per service and account. Every call is synchronous and may come from any thread, the GUI thread
/// included: the keychain's asynchronous jobs run on a helper thread with its own event loop, and the
/// caller waits for the answer at most timeout(). Items are never written anywhere else: without a
/// Secret Service every call fails with notAvailable.
class Keychain
{
public:
    static constexpr KeychainStatus success = 0;
    static constexpr KeychainStatus itemNotFound = -25300;
    static constexpr KeychainStatus notAvailable = -25291;
    static constexpr KeychainStatus accessDenied = -25293;
    static constexpr KeychainStatus failure = -1;

    struct Reading
    {
        KeychainStatus status = failure;
        QByteArray data;
    };

    static Reading read(const QString &service, const QString &account);
    /// Stores text as the item's secret, creating the item or replacing its secret.
    static KeychainStatus write(const QString &service, const QString &account, const QString &text);
    static KeychainStatus remove(const QString &service, const QString &account);

    /// How long a caller waits for the keychain before the call fails with `failure`; the job itself
    /// runs on to its end. Long enough for the user to answer an unlock prompt.
    static std::chrono::milliseconds timeout();
};

} // namespace velmora
