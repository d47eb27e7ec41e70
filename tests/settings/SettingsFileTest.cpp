/*
 * Tests SettingsFile, which reads and writes single keys of an INI settings file, against
 * QSettings using the same format. One test writes a user's settings with QSettings and fills the
 * disk through FullFileSystem. Each of four kinds of write must then fail twice without changing a
 * byte or leaving any file besides the settings and the filler, and succeed once room is freed.
 * Another test round-trips many awkward strings under three keys in both directions and removes
 * them again; the last checks that values other than one string read as none.
 */
#include "Platform/SettingsFile.h"
#include "Platform/StorageLocations.h"

#include "tests/support/FullFileSystem.h"
#include "tests/support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using velmora::SettingsFile;
using velmora::StorageLocations;
using velmora::test::FullFileSystem;

namespace {

// Reads the whole file, or yields an empty array when it cannot be opened, so a caller's isEmpty
// check also catches a missing file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A settings file as the settings library writes it, holding what a user's holds after set-up.
void writeUsersSettings(const QString &path)
{
    // QSettings writes its changes when it is destroyed at the end of this scope, so the file is
    // on disk once the function returns.
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("firstRunShown"), true);
    settings.setValue(QStringLiteral("noteTemplateSelection"), QStringLiteral("soap"));
    // A key inside a group, so the shortcut cases below change or remove something under a section
    // rather than at the top level.
    settings.setValue(QStringLiteral("KeyboardShortcuts/toggleVisit"), QStringLiteral("Ctrl+Shift+R"));
}

} // namespace

TEST(SettingsFileTest, AWriteTheDiskHasNoRoomForLeavesTheFileAsItWasAndCountsAsFailed)
{
    // One kind of write: a name for the trace, the call that reports whether it succeeded, and the
    // check run after the retry succeeds.
    struct Write
    {
        const char *name;
        std::function<bool(const QString &path)> write;
        /// What the file holds once the disk has room again and the write is made once more.
        std::function<void(const QSettings &)> check;
    };
    const Write writes[] = {
        { "a key set anew",
            [](const QString &path) {
                return SettingsFile::storeValues(path,
                    { { QStringLiteral("signInRemovalOwed"), QStringLiteral("true") },
                        { QStringLiteral("signInRemovalAccount"), QStringLiteral("0a1b") } });
            },
            [](const QSettings &settings) {
                EXPECT_EQ(settings.value(QStringLiteral("signInRemovalAccount")).toString(), QStringLiteral("0a1b"));
            } },
        { "a key changed",
            [](const QString &path) {
                return SettingsFile::storeValue(
                    path, QStringLiteral("KeyboardShortcuts/toggleVisit"), QStringLiteral("Ctrl+Alt+V"));
            },
            [](const QSettings &settings) {
                EXPECT_EQ(settings.value(QStringLiteral("KeyboardShortcuts/toggleVisit")).toString(),
                    QStringLiteral("Ctrl+Alt+V"));
            } },
        { "a key taken out",
            [](const QString &path) {
                return SettingsFile::storeValue(path, QStringLiteral("KeyboardShortcuts/toggleVisit"), std::nullopt);
            },
            [](const QSettings &settings) {
                EXPECT_FALSE(settings.contains(QStringLiteral("KeyboardShortcuts/toggleVisit")));
            } },
        { "a retired key removed at launch",
            [](const QString &path) {
                {
                    QSettings store(path, QSettings::IniFormat);
                    // The store is closed at the end of this scope before the file is read again,
                    // so the check below sees only what reached the disk.
                    StorageLocations::removeRetiredDefaults(store);
                }
                // Success is judged by reading the file afresh: the retired key must be gone from
                // disk.
                return !QSettings(path, QSettings::IniFormat).contains(QStringLiteral("noteTemplateSelection"));
            },
            [](const QSettings &settings) {
                EXPECT_FALSE(settings.contains(QStringLiteral("noteTemplateSelection")));
            } },
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.name);
        // Each case gets a fresh folder, so one case's filled disk or leftovers never reach the
        // next.
        QTemporaryDir folder;
        FullFileSystem disk(folder.path());
        // Where the full disk cannot be set up, the test is skipped rather than failed.
        if (!disk.isValid())
            GTEST_SKIP() << FullFileSystem::unavailable;
        const QString path = folder.filePath(QStringLiteral("VelmoraCapture.conf"));
        writeUsersSettings(path);
        // Kept byte for byte and compared after each failed write.
        const QByteArray before = contents(path);
        ASSERT_FALSE(before.isEmpty());
        ASSERT_TRUE(disk.fill());

        // Two attempts show that a first failure leaves nothing behind that changes how a second
        // one goes.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_FALSE(w.write(path));
            EXPECT_EQ(contents(path), before) << "not a byte lost";
            // Hidden is included so that a leftover temporary file with a leading dot would still
            // show up in the listing.
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                (QStringList { QStringLiteral("VelmoraCapture.conf"), QStringLiteral("filler") }))
                << "nothing left beside it";
        }

        ASSERT_TRUE(disk.free());
        // The same write is made again once the disk has room, and must now succeed.
        EXPECT_TRUE(w.write(path));
        QSettings settings(path, QSettings::IniFormat);
        w.check(settings);
        // A key that no write touches must survive, so a write cannot have replaced the file with
        // only its own keys.
        EXPECT_EQ(settings.value(QStringLiteral("firstRunShown")).toBool(), true);
    }
}

TEST(SettingsFileTest, WhatItWritesTheSettingsLibraryReadsTheSameAndTheOtherWayRound)
{
    // Texts that INI escaping must handle: separators, a backslash, quotes, edge spaces, a leading
    // @ (which QSettings uses to mark typed values), control characters, non-ASCII text, a null
    // string and a comma.
    const QString texts[] = {
        QStringLiteral("true"),
        QStringLiteral("Ctrl+Shift+R"),
        QStringLiteral("Ctrl+,"),
        QStringLiteral("Ctrl+;"),
        QStringLiteral("Ctrl+="),
        QStringLiteral("Ctrl+\\"),
        QStringLiteral("say \"hello\""),
        QStringLiteral(" padded "),
        QStringLiteral("@at the start"),
        QStringLiteral("@@twice"),
        QStringLiteral("tab\there, new\nline, bell\a and \x01"
                       "2"),
        QStringLiteral("Zoë, 診療 and 🎙"),
        QString(),
        QStringLiteral("a, b"),
    };
    // A top-level key, a key in a group, and a key under General, a group name that QSettings
    // handles specially in INI files.
    const QString keys[]
        = { QStringLiteral("plain"), QStringLiteral("KeyboardShortcuts/toggleVisit"), QStringLiteral("General/x") };
    QTemporaryDir folder;
    int index = 0;
    for (const QString &key : keys) {
        for (const QString &text : texts) {
            SCOPED_TRACE(key.toStdString() + " = " + text.toStdString());
            // Each key and text pair gets its own numbered files, so no case reads another's
            // output.
            const QString ours = folder.filePath(QStringLiteral("ours-%1.conf").arg(++index));
            {
                // Keys on both sides of the written one, including a list value, must come through
                // SettingsFile's rewrite unchanged.
                QSettings settings(ours, QSettings::IniFormat);
                settings.setValue(QStringLiteral("before"), QStringLiteral("kept"));
                settings.setValue(
                    QStringLiteral("Other/after"), QStringList { QStringLiteral("x"), QStringLiteral("y") });
            }
            ASSERT_TRUE(SettingsFile::storeValue(ours, key, text));
            QSettings reading(ours, QSettings::IniFormat);
            // On failure the raw file is printed, to show how the value was escaped.
            EXPECT_EQ(reading.value(key).toString(), text) << contents(ours).toStdString();
            EXPECT_EQ(reading.value(QStringLiteral("before")).toString(), QStringLiteral("kept"));
            EXPECT_EQ(reading.value(QStringLiteral("Other/after")).toStringList(),
                (QStringList { QStringLiteral("x"), QStringLiteral("y") }));

            const QString theirs = folder.filePath(QStringLiteral("theirs-%1.conf").arg(index));
            // The temporary QSettings writes when it is destroyed at the end of this statement,
            // before storedValue reads the file.
            QSettings(theirs, QSettings::IniFormat).setValue(key, text);
            EXPECT_EQ(SettingsFile::storedValue(theirs, key), text) << contents(theirs).toStdString();

            // Removal runs on the file QSettings wrote, so it must find the key in that library's
            // own layout.
            ASSERT_TRUE(SettingsFile::storeValue(theirs, key, std::nullopt));
            QSettings removed(theirs, QSettings::IniFormat);
            EXPECT_FALSE(removed.contains(key));
        }
    }
}

TEST(SettingsFileTest, AValueThatIsNotOneStringReadsAsNone)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.conf"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("list"), QStringList { QStringLiteral("a"), QStringLiteral("b") });
        settings.setValue(QStringLiteral("bytes"), QByteArray("\x01\x02", 2));
        settings.setValue(QStringLiteral("size"), QSize(3, 4));
    }
    // A list, a byte array, a size and an absent key each read as nullopt, so storedValue yields a
    // value only for a single plain string.
    for (const char *key : { "list", "bytes", "size", "missing" })
        EXPECT_EQ(SettingsFile::storedValue(path, QString::fromLatin1(key)), std::nullopt) << key;
}
