#pragma once

#include "VelmoraCaptureCore/service/TokenStoring.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

/// A token store that remembers what its backing store held, so that the frequent "is there an access
/// token?" checks are answered from memory. An entry is made only from what the backing store returned
/// or accepted: a known value, or a known absence. A failed write drops the key's entry, and so does a
/// read the backing store could not answer (it is not recorded as an absence). The lock is never held
/// while the backing store is called.
///
/// A read the backing store could not answer is remembered for a while, for every key not yet known: a
/// keychain that does not answer makes each caller wait until it gives up, so asking it again at once,
/// once per key and caller, would only repeat the wait.
class CachingTokenStore final : public TokenStoring
{
public:
    /// How long an unanswered read is remembered in the application.
    static constexpr std::chrono::milliseconds defaultFailureMemory { std::chrono::seconds(60) };

    explicit CachingTokenStore(
        std::unique_ptr<TokenStoring> backing, std::chrono::milliseconds failureMemory = defaultFailureMemory);

    std::optional<QString> read(KeychainStore::Key key) override;
    KeychainStatus write(const std::optional<QString> &value, KeychainStore::Key key) override;
    void clear() override;
    /// After a failure the three entries are dropped, so the next reads ask the keychain what is left.
    KeychainStatus clearReportingFailure() override;
    KeychainStore::Reading lookup(KeychainStore::Key key) override;
    /// What the cache holds for key: a known value or a known absence; or, while an unanswered read is
    /// remembered, that failure.
    std::optional<KeychainStore::Reading> lookupInMemory(KeychainStore::Key key) override;

private:
    using Clock = std::chrono::steady_clock;

    /// Under the lock.
    std::optional<KeychainStore::Reading> rememberedLocked(KeychainStore::Key key);

    std::unique_ptr<TokenStoring> m_backing;
    const std::chrono::milliseconds m_failureMemory;
    std::mutex m_lock;
    std::map<KeychainStore::Key, std::optional<QString>> m_cache;
    /// The last unanswered read's status and when it came.
    std::optional<std::pair<KeychainStatus, Clock::time_point>> m_lastFailure;
};

} // namespace velmora
