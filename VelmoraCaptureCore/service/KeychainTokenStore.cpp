/*
 * Implements TokenStoring by forwarding each call unchanged to the static KeychainStore functions.
 * It holds no state, and clear() leaves the installation identifier in place, just as deleteAll()
 * does.
 */
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"

namespace velmora {

std::optional<QString> KeychainTokenStore::read(KeychainStore::Key key)
{
    return KeychainStore::read(key);
}

KeychainStatus KeychainTokenStore::write(const std::optional<QString> &value, KeychainStore::Key key)
{
    return KeychainStore::write(value, key);
}

void KeychainTokenStore::clear()
{
    KeychainStore::deleteAll();
}

KeychainStore::Reading KeychainTokenStore::lookup(KeychainStore::Key key)
{
    return KeychainStore::lookup(key);
}

KeychainStatus KeychainTokenStore::clearReportingFailure()
{
    return KeychainStore::deleteAllReportingFailure();
}

} // namespace velmora
