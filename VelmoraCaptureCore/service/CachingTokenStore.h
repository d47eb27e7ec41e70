#pragma once

#include "VelmoraCaptureCore/service/TokenStoring.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

/// A token store that remembers what its backing store held, so that the frequent "is there an access
/// token?" checks are answered from memory. An entry is made only from what the backing store returned
/// or accepted: a known value, or a known absence. A failed write drops the key's entry, and a read the
/// backing store could not answer makes none, so the next read of that key asks the backing store
/// again. The lock is never held while the backing store is called.
class CachingTokenStore final : public TokenStoring
{
public:
    explicit CachingTokenStore(std::unique_ptr<TokenStoring> backing);

    std::optional<QString> read(KeychainStore::Key key) override;
    KeychainStatus write(const std::optional<QString> &value, KeychainStore::Key key) override;
    /// Records the three absences whatever the backing store did: the application has signed out, and
    /// a failure is for the caller to retry.
    void clear() override;
    KeychainStatus clearReportingFailure() override;
    KeychainStore::Reading lookup(KeychainStore::Key key) override;
    /// What the cache holds for key: a known value or a known absence.
    std::optional<KeychainStore::Reading> lookupInMemory(KeychainStore::Key key) override;
    void forgetInMemory() override;

private:
    std::unique_ptr<TokenStoring> m_backing;
    std::mutex m_lock;
    std::map<KeychainStore::Key, std::optional<QString>> m_cache;
};

} // namespace velmora
