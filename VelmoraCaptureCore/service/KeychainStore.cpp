/*
 * Maps each Key to a fixed account name, then reads, writes and removes keychain items under the
 * one service name through the Platform Keychain calls. lookup() is the full read, and read()
 * keeps only its text. The two deletion paths remove the same three items: one ignores the
 * results, the other reports the first real failure.
 */
#include "VelmoraCaptureCore/service/KeychainStore.h"

#include <QStringDecoder>

namespace velmora {

QString KeychainStore::rawValue(Key key)
{
    switch (key) {
    case Key::accessToken:
        return QStringLiteral("access-token");
    case Key::refreshToken:
        return QStringLiteral("refresh-token");
    case Key::account:
        return QStringLiteral("account");
    case Key::installID:
        return QStringLiteral("install-id");
    }
    return {};
}

std::optional<KeychainStore::Key> KeychainStore::keyFromRawValue(const QString &raw)
{
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account, Key::installID }) {
        if (rawValue(key) == raw)
            return key;
    }
    return std::nullopt;
}

KeychainStore::Reading KeychainStore::lookup(Key key)
{
    const Keychain::Reading reading = Keychain::read(service, rawValue(key));
    if (reading.status != Keychain::success)
        return { std::nullopt, reading.status };
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(reading.data);
    // Invalid UTF-8 keeps the success status, so isAnswer() is true while the text is absent.
    if (decoder.hasError())
        return { std::nullopt, reading.status };
    return { std::move(text), reading.status };
}

std::optional<QString> KeychainStore::read(Key key)
{
    return lookup(key).text;
}

KeychainStatus KeychainStore::write(const std::optional<QString> &value, Key key)
{
    if (!value || value->isEmpty()) {
        deleteItem(key);
        // Reports success whatever the removal answered.
        return Keychain::success;
    }
    return Keychain::write(service, rawValue(key), *value);
}

void KeychainStore::deleteItem(Key key)
{
    Keychain::remove(service, rawValue(key));
}

void KeychainStore::deleteAll()
{
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account })
        deleteItem(key);
}

KeychainStatus KeychainStore::deleteAllReportingFailure()
{
    KeychainStatus first = Keychain::success;
    for (Key key : { Key::accessToken, Key::refreshToken, Key::account }) {
        const KeychainStatus status = Keychain::remove(service, rawValue(key));
        // Only the first failure is kept, and the loop still tries the remaining items.
        if (first == Keychain::success && status != Keychain::success && status != Keychain::itemNotFound)
            first = status;
    }
    return first;
}

} // namespace velmora
