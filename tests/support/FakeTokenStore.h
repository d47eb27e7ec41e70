#pragma once

#include "VelmoraCaptureCore/service/TokenStoring.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace velmora::test {

/// An in-memory token store that counts the calls it gets. writeStatus set to a failure makes writes
/// fail without storing; readStatus set to something other than 0 or "not found" makes reads fail as a
/// keychain that cannot answer; removalStatus set to a failure makes the removal of a sign-in fail, as a
/// keychain that refuses it. beforeRead runs inside every read, before the value is taken.
class FakeTokenStore : public TokenStoring
{
public:
    std::optional<QString> read(KeychainStore::Key key) override { return lookup(key).text; }

    KeychainStore::Reading lookup(KeychainStore::Key key) override
    {
        ++reads;
        if (beforeRead)
            beforeRead(key);
        std::lock_guard lock(mutex);
        if (readStatus != Keychain::success && readStatus != Keychain::itemNotFound)
            return { std::nullopt, readStatus };
        const auto it = values.find(key);
        if (it == values.end())
            return { std::nullopt, Keychain::itemNotFound };
        return { it->second, Keychain::success };
    }

    KeychainStatus write(const std::optional<QString> &value, KeychainStore::Key key) override
    {
        ++writes;
        std::lock_guard lock(mutex);
        if (writeStatus != Keychain::success)
            return writeStatus;
        if (value && !value->isEmpty())
            values[key] = *value;
        else
            values.erase(key);
        return Keychain::success;
    }

    void clear() override
    {
        ++clears;
        std::lock_guard lock(mutex);
        for (auto key :
            { KeychainStore::Key::accessToken, KeychainStore::Key::refreshToken, KeychainStore::Key::account })
            values.erase(key);
    }

    KeychainStatus clearReportingFailure() override
    {
        if (removalStatus == Keychain::success) {
            clear();
            return Keychain::success;
        }
        ++clears;
        return removalStatus;
    }

    void set(KeychainStore::Key key, const QString &value)
    {
        std::lock_guard lock(mutex);
        values[key] = value;
    }

    std::mutex mutex;
    std::map<KeychainStore::Key, QString> values;
    std::atomic<KeychainStatus> writeStatus { Keychain::success };
    std::atomic<KeychainStatus> readStatus { Keychain::success };
    std::atomic<KeychainStatus> removalStatus { Keychain::success };
    std::function<void(KeychainStore::Key)> beforeRead;
    std::atomic<int> reads { 0 };
    std::atomic<int> writes { 0 };
    std::atomic<int> clears { 0 };
};

} // namespace velmora::test
