/*
 * Tests NoReplaceMove::move, which returns 0 or an errno value, within one file system and across
 * file systems with a nameless or a privately named copy. Each setup must fail with EEXIST when
 * the target name is taken, leaving both files untouched. Into a free name, it must leave only the
 * target and no source. A second test fills a small file system, where the copy must fail with
 * ENOSPC and leave nothing behind. OtherFileSystem supplies the second file system, and the tests
 * skip when it cannot.
 */
#include "Platform/NoReplaceMove.h"

#include "support/OtherFileSystem.h"
#include "support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include <sys/stat.h>

using velmora::NoReplaceMove;
using velmora::test::OtherFileSystem;

namespace {

using Copy = NoReplaceMove::Copy;

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(contents), contents.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as "(missing)", which no expected content equals, so a
    // vanished file fails the comparison visibly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QStringList everythingIn(const QString &folder)
{
    // Hidden and system entries count too, so a leftover temporary file beside the target would
    // show in the listing.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    // Keeps the permission bits plus setuid, setgid and sticky; a failed stat gives 0.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

QByteArray audio(qsizetype size)
{
    // Bytes vary with position, so a chunk written at the wrong offset would not compare equal.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7);
    return bytes;
}

struct Case
{
    const char *name;
    bool acrossFileSystems;
    Copy copy;
};

const Case cases[] = {
    { "one file system", false, Copy::nameless },
    { "across file systems, nameless copy", true, Copy::nameless },
    { "across file systems, privately named copy", true, Copy::privateName },
};

TEST(NoReplaceMoveTest, MovesTheWholeFileOrLeavesBothSidesAsTheyWere)
{
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir here;
        const QString from = here.filePath(QStringLiteral("staged.wav"));
        std::optional<OtherFileSystem> there;
        QString folder = here.filePath(QStringLiteral("Recordings"));
        if (row.acrossFileSystems) {
            there.emplace(here.path());
            // The rows on one file system have run by then.
            if (!there->isValid())
                GTEST_SKIP() << OtherFileSystem::unavailable;
            folder = there->path();
        } else {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        const QString to = folder + QStringLiteral("/mac-1.wav");
        // Larger than one step of the copy.
        const QByteArray ours = audio(700 * 1024);

        // A name already taken: nothing moves, nothing is replaced, nothing is left beside it.
        writeFile(from, ours);
        writeFile(to, "theirs");
        EXPECT_EQ(NoReplaceMove::move(from, to, row.copy), EEXIST);
        EXPECT_EQ(readFile(to), "theirs");
        EXPECT_EQ(readFile(from), ours);
        EXPECT_EQ(everythingIn(folder), QStringList { QStringLiteral("mac-1.wav") });

        // Once the name is free, the same move must succeed.
        ASSERT_TRUE(QFile::remove(to));
        EXPECT_EQ(NoReplaceMove::move(from, to, row.copy), 0);
        EXPECT_EQ(readFile(to), ours);
        EXPECT_FALSE(QFile::exists(from));
        EXPECT_EQ(everythingIn(folder), QStringList { QStringLiteral("mac-1.wav") });
        if (row.acrossFileSystems) {
            // A copy across file systems must land with mode 0600.
            EXPECT_EQ(modeOf(to), 0600u);
        }
    }
}

TEST(NoReplaceMoveTest, ACopyThatRunsOutOfSpaceLeavesNothingBehind)
{
    QTemporaryDir here;
    // A 256 KiB file system cannot hold the 1 MiB source, so each copy must fail partway through.
    const OtherFileSystem small(here.path(), 256 * 1024);
    if (!small.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    const QString from = here.filePath(QStringLiteral("staged.wav"));
    const QByteArray ours = audio(1024 * 1024);
    writeFile(from, ours);

    for (const Copy copy : { Copy::nameless, Copy::privateName }) {
        // Both iterations use the same target, which only works because the first failed copy left
        // nothing there.
        const QString to = small.path() + QStringLiteral("/mac-1.wav");
        EXPECT_EQ(NoReplaceMove::move(from, to, copy), ENOSPC);
        EXPECT_EQ(readFile(from), ours);
        EXPECT_TRUE(everythingIn(small.path()).isEmpty()) << everythingIn(small.path()).join(u' ').toStdString();
    }
}

} // namespace
