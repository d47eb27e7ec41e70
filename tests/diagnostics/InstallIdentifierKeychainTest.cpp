/*
 * Checks that the install identifier is made on a first launch, stored in the keychain item and
 * found unchanged by a later launch. keychainStore adapts KeychainStore's lookup and write to
 * CrashReporting's store type. identifyInstall runs once for each CrashReportingClient, and the
 * identifier then shows up as that client's user. The keychain item is deleted before and after,
 * so each run starts with no identifier.
 */
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"

#include "LoopbackReceiver.h"
#include "Printers.h"
#include "support/Services.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using velmora::CrashReporting;
using velmora::CrashReportingClient;
using velmora::KeychainStore;
using velmora::test::LoopbackReceiver;
using Key = KeychainStore::Key;

namespace {

// The install identifier's store as the application wires it: the keychain item "install-id".
CrashReporting::InstallIdentifierStore keychainStore()
{
    return { [] {
                const KeychainStore::Reading reading = KeychainStore::lookup(Key::installID);
                // The lookup's isAnswer flag and text carry over into the store's own reading
                // type.
                return CrashReporting::InstallIdentifierStore::Reading { reading.isAnswer(), reading.text };
            },
        [](const QString &identifier) { KeychainStore::write(identifier, Key::installID); } };
}

TEST(InstallIdentifierKeychainTest, IsMadeOnceAndFoundAgainAtTheNextLaunch)
{
    VELMORA_REQUIRE_SERVICES();
    // With the item gone, the first identifyInstall has nothing to find and must make a new
    // identifier.
    KeychainStore::deleteItem(Key::installID);
    QTemporaryDir folder;
    LoopbackReceiver receiver;
    CrashReportingClient::Options options;
    options.dsn = receiver.dsn();

    QString identifier;
    {
        CrashReportingClient firstLaunch(options, folder.path());
        CrashReporting::identifyInstall(keychainStore(), firstLaunch);
        ASSERT_TRUE(firstLaunch.user());
        identifier = firstLaunch.user()->identifier;
    }
    // A new identifier must parse as a UUID and be written in upper case.
    EXPECT_FALSE(QUuid::fromString(identifier).isNull());
    EXPECT_EQ(identifier, identifier.toUpper());
    EXPECT_EQ(KeychainStore::read(Key::installID), identifier);

    // A second client on the same folder stands for the next launch and must read the stored
    // identifier back.
    CrashReportingClient nextLaunch(options, folder.path());
    CrashReporting::identifyInstall(keychainStore(), nextLaunch);
    ASSERT_TRUE(nextLaunch.user());
    EXPECT_EQ(nextLaunch.user()->identifier, identifier);
    KeychainStore::deleteItem(Key::installID);
}

} // namespace
