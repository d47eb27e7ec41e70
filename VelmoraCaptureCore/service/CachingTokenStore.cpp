#include "VelmoraCaptureCore/service/CachingTokenStore.h"

namespace velmora {

namespace {

KeychainStore::Reading known(const std::optional<QString> &value)
{
    return { value, value ? Keychain::success : Keychain::itemNotFound };
}

} // namespace

CachingTokenStore::CachingTokenStore(std::unique_ptr<TokenStoring> backing, std::chrono::milliseconds failureMemory)
    : m_backing(std::move(backing))
    , m_failureMemory(failureMemory)
{
}

std::optional<QString> CachingTokenStore::read(KeychainStore::Key key)
{
    return lookup(key).text;
}

std::optional<KeychainStore::Reading> CachingTokenStore::rememberedLocked(KeychainStore::Key key)
{
    if (const auto it = m_cache.find(key); it != m_cache.end())
        return known(it->second);
    if (m_lastFailure && Clock::now() - m_lastFailure->second < m_failureMemory)
        return KeychainStore::Reading { std::nullopt, m_lastFailure->first };
    return std::nullopt;
}

KeychainStore::Reading CachingTokenStore::lookup(KeychainStore::Key key)
{
    {
        std::lock_guard lock(m_lock);
        if (std::optional<KeychainStore::Reading> remembered = rememberedLocked(key))
            return std::move(*remembered);
    }
    KeychainStore::Reading fetched = m_backing->lookup(key);
    std::lock_guard lock(m_lock);
    if (!fetched.isAnswer()) {
        m_lastFailure.emplace(fetched.status, Clock::now());
        return fetched;
    }
    m_lastFailure.reset();
    // Another thread may have recorded the key meanwhile; the first record wins.
    const auto [it, inserted] = m_cache.try_emplace(key, fetched.text);
    return inserted ? fetched : known(it->second);
}

std::optional<KeychainStore::Reading> CachingTokenStore::lookupInMemory(KeychainStore::Key key)
{
    std::lock_guard lock(m_lock);
    return rememberedLocked(key);
}

KeychainStatus CachingTokenStore::write(const std::optional<QString> &value, KeychainStore::Key key)
{
    const KeychainStatus status = m_backing->write(value, key);
    std::lock_guard lock(m_lock);
    if (status != Keychain::success) {
        m_cache.erase(key);
        return status;
    }
    if (value && !value->isEmpty()) {
        m_cache[key] = *value;
        // The keychain took an item: the keys it could not read are worth asking for again. (A removal
        // answers success whatever the keychain did.)
        m_lastFailure.reset();
    } else {
        m_cache[key] = std::nullopt;
    }
    return status;
}

void CachingTokenStore::clear()
{
    m_backing->clear();
    std::lock_guard lock(m_lock);
    for (auto key : { KeychainStore::Key::accessToken, KeychainStore::Key::refreshToken, KeychainStore::Key::account })
        m_cache[key] = std::nullopt;
}

KeychainStatus CachingTokenStore::clearReportingFailure()
{
    const KeychainStatus status = m_backing->clearReportingFailure();
    std::lock_guard lock(m_lock);
    using Key = KeychainStore::Key;
    for (auto key : { Key::accessToken, Key::refreshToken, Key::account }) {
        if (status == Keychain::success)
            m_cache[key] = std::nullopt;
        else
            m_cache.erase(key);
    }
    return status;
}

} // namespace velmora
