#pragma once

#include "VelmoraCaptureCore/service/TokenStoring.h"

namespace velmora {

/// The token store that goes straight to the keychain.
class KeychainTokenStore final : public TokenStoring
{
public:
    std::optional<QString> read(KeychainStore::Key key) override;
    KeychainStatus write(const std::optional<QString> &value, KeychainStore::Key key) override;
    void clear() override;
    KeychainStatus clearReportingFailure() override;
    KeychainStore::Reading lookup(KeychainStore::Key key) override;
};

} // namespace velmora
