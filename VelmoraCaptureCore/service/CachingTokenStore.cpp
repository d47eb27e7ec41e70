/*
 * Lookups answer from a mutex-guarded map first and ask the backing store only for a key the map
 * lacks. Writes and clears call the backing store first and then update the map from the outcome.
 * The map is filled only after the backing store has been called, never before.
 */
#include "VelmoraCaptureCore/service/CachingTokenStore.h"

namespace velmora {

namespace {

using Key = KeychainStore::Key;

// Turns a cached entry into a reading: a held value reports success, a held absence reports
// itemNotFound.
KeychainStore::Reading known(const std::optional<QString> &value)
{
    return { value, value ? Keychain::success : Keychain::itemNotFound };
}

} // namespace

CachingTokenStore::CachingTokenStore(std::unique_ptr<TokenStoring> backing)
    : m_backing(std::move(backing))
{
}

std::optional<QString> CachingTokenStore::read(Key key)
{
    return lookup(key).text;
}

KeychainStore::Reading CachingTokenStore::lookup(Key key)
{
    {
        std::lock_guard lock(m_lock);
        if (const auto it = m_cache.find(key); it != m_cache.end())
            return known(it->second);
    }
    KeychainStore::Reading fetched = m_backing->lookup(key);
    if (!fetched.isAnswer())
        return fetched;
    std::lock_guard lock(m_lock);
    // Another thread may have recorded the key meanwhile; the first record wins.
    const auto [it, inserted] = m_cache.try_emplace(key, fetched.text);
    // When another thread's entry won, this caller gets that entry instead of its own fetch, so
    // concurrent lookups return the same answer.
    return inserted ? fetched : known(it->second);
}

std::optional<KeychainStore::Reading> CachingTokenStore::lookupInMemory(Key key)
{
    std::lock_guard lock(m_lock);
    if (const auto it = m_cache.find(key); it != m_cache.end())
        return known(it->second);
    return std::nullopt;
}

KeychainStatus CachingTokenStore::write(const std::optional<QString> &value, Key key)
{
    const KeychainStatus status = m_backing->write(value, key);
    std::lock_guard lock(m_lock);
    if (status != Keychain::success)
        m_cache.erase(key);
    else if (value && !value->isEmpty())
        m_cache[key] = *value;
    else
        m_cache[key] = std::nullopt;
    return status;
}

void CachingTokenStore::clear()
{
    m_backing->clear();
    forgetInMemory();
}

KeychainStatus CachingTokenStore::clearReportingFailure()
{
    const KeychainStatus status = m_backing->clearReportingFailure();
    forgetInMemory();
    return status;
}

void CachingTokenStore::forgetInMemory()
{
    std::lock_guard lock(m_lock);
    // The keys are set to a known absence rather than erased, so later reads of them are answered
    // from memory.
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account })
        m_cache[key] = std::nullopt;
}

} // namespace velmora
