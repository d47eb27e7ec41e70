/*
 * Checks how StorageLocations names, creates and removes the app's data folders under
 * XDG_DATA_HOME. The fixture points that variable at a fresh temporary directory for each test and
 * restores it afterwards. The URL-returning calls are checked to touch nothing on disk. The
 * creating calls are checked to build every missing level with mode 0700 whatever the umask, and
 * to report a failure with its system error. Removing the mixing folder is tested against planted
 * symbolic links, a second file system and live mounts: it is expected to unlink links rather than
 * follow them, and to leave mounted content alone.
 */
#include "Platform/StorageLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/OtherFileSystem.h"
#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>

using velmora::StorageLocations;
using velmora::test::OtherFileSystem;

namespace {

/// Another file system (a tmpfs of its own) or another folder of the same disk (a bind mount) mounted on
/// a folder, for as long as it lives. Needs the privilege to mount, as tests run as root have.
class MountedOn
{
public:
    // With an empty bindSource a fresh tmpfs of 1 MiB and mode 0700 is mounted. Otherwise
    // bindSource is bind-mounted, so a folder of the same disk appears at the mount point under a
    // mount of its own. A nonzero result from either call leaves m_mounted false, which isValid
    // reports and the destructor checks.
    MountedOn(const QString &mountPoint, const QString &bindSource = {})
        : m_mountPoint(QFile::encodeName(mountPoint))
    {
        m_mounted = bindSource.isEmpty()
            ? ::mount("tmpfs", m_mountPoint.constData(), "tmpfs", 0, "mode=0700,size=1m") == 0
            : ::mount(QFile::encodeName(bindSource).constData(), m_mountPoint.constData(), nullptr, MS_BIND, nullptr)
                == 0;
    }
    // MNT_DETACH unmounts lazily, so this succeeds even while files under the mount point are
    // still open; a mount this object did not make is never undone.
    ~MountedOn()
    {
        if (m_mounted)
            ::umount2(m_mountPoint.constData(), MNT_DETACH);
    }
    // Copying is deleted so exactly one object owns each mount and detaches it once.
    MountedOn(const MountedOn &) = delete;
    MountedOn &operator=(const MountedOn &) = delete;

    bool isValid() const { return m_mounted; }
    // Reason given to GTEST_SKIP when the mount call fails, for example without the privilege to
    // mount.
    static constexpr const char *unavailable = "nothing can be mounted here";

private:
    // Kept in the file-system encoding, so umount2 receives the same bytes that mount was given.
    QByteArray m_mountPoint;
    bool m_mounted = false;
};

class StorageLocationsTest : public ::testing::Test
{
protected:
    // dataHome is only named here, never created, which lets tests check afterwards that naming a
    // folder created nothing.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The old value and whether the variable was set at all are saved separately, because an
        // empty value and an unset variable read back the same through qgetenv.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        dataHome = root.filePath(QStringLiteral("data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    }

    // Puts the variable back exactly: re-set if it existed before, even empty, removed otherwise,
    // so later tests see the original environment.
    void TearDown() override
    {
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", savedDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // lstat reads a symbolic link's own mode, not its target's. Masking with 07777 keeps the
    // permission, setuid, setgid and sticky bits and drops the file-type bits, so a private
    // directory yields 0700. A failing lstat records a test failure and returns 0 from the
    // zero-initialised struct.
    static mode_t modeOf(const QString &path)
    {
        struct stat status
        {
        };
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        return status.st_mode & 07777;
    }

    // stat follows links, so comparing st_dev of two paths tells whether what they reach lies on
    // the same file system, even through a link.
    static dev_t deviceOf(const QString &path)
    {
        struct stat status
        {
        };
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        return status.st_dev;
    }

    // A failed ASSERT here returns only from this helper, so the calling test keeps running. The
    // file is flushed and closed when QFile goes out of scope.
    static void writeFile(const QString &path, const QByteArray &contents = "x")
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(contents);
    }

    // Removed with everything under it when the fixture is destroyed; every path a test uses lives
    // under it.
    QTemporaryDir root;
    QString dataHome;
    QByteArray savedDataHome;
    bool hadDataHome = false;
};

TEST_F(StorageLocationsTest, FoldersLieUnderTheDataHome)
{
    // Both names derive from XDG_DATA_HOME. Since SetUp never creates dataHome, its absence
    // afterwards shows that naming created nothing.
    EXPECT_EQ(StorageLocations::recordingsFolderURL(), dataHome + QStringLiteral("/VelmoraCapture/Recordings"));
    EXPECT_EQ(StorageLocations::mixingFolderURL(), dataHome + QStringLiteral("/VelmoraCapture/Mixing"));
    EXPECT_FALSE(QFileInfo::exists(dataHome)) << "naming a folder touches nothing";

    // An empty value and a relative path are both treated as unset, so the recordings path falls
    // back to .local/share under the home directory.
    for (const QByteArray &ignored : { QByteArray(), QByteArray("relative/data") }) {
        qputenv("XDG_DATA_HOME", ignored);
        EXPECT_EQ(StorageLocations::recordingsFolderURL(),
            QDir::homePath() + QStringLiteral("/.local/share/VelmoraCapture/Recordings"))
            << ignored.constData();
    }
}

TEST_F(StorageLocationsTest, CreatesEveryMissingLevelPrivateWhateverTheUmask)
{
    // The masks range from no bits to every bit; 0277 and 0777 strip even the owner's write or
    // search bits. Every level passing with 0700 under each of them shows its mode does not depend
    // on the umask.
    for (const mode_t mask : { mode_t(0), mode_t(022), mode_t(0277), mode_t(0777) }) {
        // Clearing dataHome first makes all four levels missing again, so each umask exercises the
        // creation of every level.
        QDir(dataHome).removeRecursively();
        // The umask is process-wide, so it is put back right after the two creating calls; only
        // those calls run under it.
        const mode_t previous = ::umask(mask);
        const QString recordings = StorageLocations::recordingsFolder();
        const QString mixing = StorageLocations::mixingFolder();
        ::umask(previous);
        EXPECT_EQ(recordings, StorageLocations::recordingsFolderURL());
        EXPECT_EQ(mixing, StorageLocations::mixingFolderURL());
        // Four levels are checked: the data home, the app folder and both leaves.
        for (const QString &folder : { dataHome, dataHome + QStringLiteral("/VelmoraCapture"), recordings, mixing }) {
            EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
            EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString() << " umask " << std::oct << mask;
        }
    }
}

// A second call on an existing folder must neither empty it nor reset its mode. 0750 is a mode the
// creating calls are never expected to set, so reading it back shows the folder was left alone.
TEST_F(StorageLocationsTest, ExistingFoldersAreKeptAsTheyAre)
{
    const QString recordings = StorageLocations::recordingsFolder();
    writeFile(recordings + QStringLiteral("/a.wav"));
    ASSERT_EQ(::chmod(QFile::encodeName(recordings).constData(), 0750), 0);
    EXPECT_EQ(StorageLocations::recordingsFolder(), recordings);
    EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/a.wav")));
    EXPECT_EQ(modeOf(recordings), 0750u);
}

TEST_F(StorageLocationsTest, CreationFailureCarriesTheSystemError)
{
    ASSERT_TRUE(QDir().mkpath(dataHome));
    // A regular file where the app folder belongs makes creation of either leaf fail with ENOTDIR.
    writeFile(dataHome + QStringLiteral("/VelmoraCapture"));
    // Both creating functions are taken as function pointers and each must throw FolderError;
    // reaching ADD_FAILURE means the call returned instead.
    for (const auto create : { &StorageLocations::recordingsFolder, &StorageLocations::mixingFolder }) {
        try {
            create();
            ADD_FAILURE() << "no error thrown";
        } catch (const StorageLocations::FolderError &error) {
            // The error carries errno as a std::errc, the requested leaf as its path rather than
            // the level that failed, and the system's text in both message() and what().
            EXPECT_EQ(error.code(), std::errc::not_a_directory);
            EXPECT_TRUE(error.path().endsWith(u"/VelmoraCapture/Recordings")
                || error.path().endsWith(u"/VelmoraCapture/Mixing"));
            EXPECT_TRUE(error.message().contains(QStringLiteral("Not a directory"))) << error.message().toStdString();
            EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos);
        }
    }
}

TEST_F(StorageLocationsTest, RemovingTheMixingFolderTakesEverythingInIt)
{
    StorageLocations::removeMixingFolder(); // nothing there: nothing happens
    EXPECT_FALSE(QFileInfo::exists(StorageLocations::mixingFolderURL()));

    const QString mixing = StorageLocations::mixingFolder();
    const QString recordings = StorageLocations::recordingsFolder();
    // A hidden entry, a nested tree and a file with mode 0 check that removal reaches names
    // starting with a dot and does not need to read the files it deletes. The sibling recordings
    // file must survive.
    writeFile(mixing + QStringLiteral("/mac-1-mixed-ABC.wav"));
    writeFile(mixing + QStringLiteral("/.hidden"));
    ASSERT_TRUE(QDir().mkpath(mixing + QStringLiteral("/nested/deeper")));
    writeFile(mixing + QStringLiteral("/nested/deeper/b.wav"));
    ASSERT_EQ(::chmod(QFile::encodeName(mixing + QStringLiteral("/nested/deeper/b.wav")).constData(), 0), 0);
    writeFile(recordings + QStringLiteral("/keep.wav"));

    StorageLocations::removeMixingFolder();
    EXPECT_FALSE(QFileInfo::exists(mixing));
    EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/keep.wav")));
}

TEST_F(StorageLocationsTest, RemovingTheMixingFolderNeverFollowsALink)
{
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/sub")));
    writeFile(outside + QStringLiteral("/victim.txt"));
    writeFile(outside + QStringLiteral("/sub/victim2.txt"));
    const QString base = dataHome + QStringLiteral("/VelmoraCapture");
    ASSERT_TRUE(QDir().mkpath(base));
    // Only the app folder exists, so the mixing path is free to be planted as a link.
    const QString mixing = StorageLocations::mixingFolderURL();

    // The folder itself planted as a link to another folder.
    ASSERT_TRUE(QFile::link(outside, mixing));
    // The link entry itself must go; following it would delete outside and its subfolder.
    StorageLocations::removeMixingFolder();
    // QFileInfo::exists follows links, so isSymLink is needed to see that the link entry itself is
    // gone.
    EXPECT_FALSE(QFileInfo(mixing).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(mixing));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/victim.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/sub/victim2.txt")));

    // Links inside it, at the top and deeper down, to a folder and to a file.
    StorageLocations::mixingFolder();
    // Links to a folder, to a file and to a missing target are placed at the top and one level
    // down; all must be removed without touching what they point to.
    ASSERT_TRUE(QDir().mkpath(mixing + QStringLiteral("/nested")));
    ASSERT_TRUE(QFile::link(outside, mixing + QStringLiteral("/toFolder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/sub"), mixing + QStringLiteral("/nested/toSub")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.txt"), mixing + QStringLiteral("/toFile")));
    // A dangling link must still be removed, or the folder could not disappear.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("missing")), mixing + QStringLiteral("/dangling")));
    StorageLocations::removeMixingFolder();
    EXPECT_FALSE(QFileInfo::exists(mixing));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/victim.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/sub/victim2.txt")));
}

TEST_F(StorageLocationsTest, MixesForARecordingsFolderOnAnotherDiskAreStagedInAHiddenFolderThere)
{
    const QString base = dataHome + QStringLiteral("/VelmoraCapture");
    ASSERT_TRUE(QDir().mkpath(base));
    const QString recordings = StorageLocations::recordingsFolderURL();
    const QString usual = StorageLocations::mixingFolderURL();

    // With no recordings folder there is no disk to compare, so the usual mixing folder is
    // returned.
    EXPECT_EQ(StorageLocations::mixingFolderURL(recordings), usual) << "no recordings folder yet";
    ASSERT_TRUE(QDir().mkpath(recordings));
    EXPECT_EQ(StorageLocations::mixingFolderURL(recordings), usual);
    const QString sameDisk = root.filePath(QStringLiteral("elsewhere-on-this-disk"));
    ASSERT_TRUE(QDir().mkpath(sameDisk));
    ASSERT_TRUE(QDir(recordings).removeRecursively());
    ASSERT_TRUE(QFile::link(sameDisk, recordings));
    // A link whose target is on the same disk still yields the usual folder. The choice rests on
    // the device reached through recordings, not on whether recordings is a link.
    EXPECT_EQ(StorageLocations::mixingFolderURL(recordings), usual) << "a link within one disk";

    const OtherFileSystem other(root.path());
    // When no second file system is available, the remaining steps are skipped rather than failed.
    if (!other.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    ASSERT_TRUE(QFile::remove(recordings));
    ASSERT_TRUE(QFile::link(other.path(), recordings));
    // Once recordings reaches another device through the link, both the hidden-folder name and
    // mixingFolderURL return .Mixing inside it.
    const QString hidden = recordings + QStringLiteral("/.Mixing");
    EXPECT_EQ(StorageLocations::hiddenMixingFolderURL(recordings), hidden);
    EXPECT_EQ(StorageLocations::mixingFolderURL(recordings), hidden);
    EXPECT_FALSE(QFileInfo::exists(hidden)) << "naming a folder touches nothing";

    // Under umask 022 a plain mkdir would give 0755, so 0700 shows the hidden folder is made
    // private as well. deviceOf confirms it lies on the other file system, and the usual folder
    // must stay uncreated.
    const mode_t previous = ::umask(022);
    EXPECT_EQ(StorageLocations::mixingFolder(recordings), hidden);
    ::umask(previous);
    EXPECT_TRUE(QFileInfo(other.path() + QStringLiteral("/.Mixing")).isDir());
    EXPECT_EQ(modeOf(hidden), 0700u);
    EXPECT_EQ(deviceOf(hidden), deviceOf(other.path()));
    EXPECT_FALSE(QFileInfo::exists(usual));
}

TEST_F(StorageLocationsTest, RemovingTheMixingFolderEmptiesTheHiddenOneWithoutFollowingALink)
{
    const OtherFileSystem other(root.path());
    if (!other.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(outside + QStringLiteral("/victim.txt"));
    // Both the usual folder and the hidden one get content, so one call is seen to clear both.
    const QString usual = StorageLocations::mixingFolder();
    writeFile(usual + QStringLiteral("/mac-1-ABC.wav"));
    const QString recordings = StorageLocations::recordingsFolderURL();
    ASSERT_TRUE(QFile::link(other.path(), recordings));
    writeFile(recordings + QStringLiteral("/mac-20240428-101500.wav"));

    const QString hidden = StorageLocations::mixingFolder(recordings);
    writeFile(hidden + QStringLiteral("/mac-20240428-101500-DEF.wav"));
    ASSERT_TRUE(QDir().mkpath(hidden + QStringLiteral("/nested")));
    // Links inside the hidden folder, one nested, must be unlinked without touching outside; the
    // recording beside .Mixing must survive.
    ASSERT_TRUE(QFile::link(outside, hidden + QStringLiteral("/nested/toFolder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.txt"), hidden + QStringLiteral("/toFile")));
    StorageLocations::removeMixingFolder(recordings);
    EXPECT_FALSE(QFileInfo::exists(usual));
    EXPECT_FALSE(QFileInfo::exists(hidden));
    EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/mac-20240428-101500.wav")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/victim.txt")));

    // The hidden folder planted as a link: the link goes, not what it points to.
    ASSERT_TRUE(QFile::link(outside, hidden));
    StorageLocations::removeMixingFolder(recordings);
    // Afterwards the hidden path is no longer a link, while outside and the recording beside it
    // are untouched.
    EXPECT_FALSE(QFileInfo(hidden).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/victim.txt")));
    EXPECT_TRUE(QFileInfo::exists(recordings + QStringLiteral("/mac-20240428-101500.wav")));
}

TEST_F(StorageLocationsTest, RemovingTheMixingFoldersNeverDescendsThroughAMountPoint)
{
    const OtherFileSystem other(root.path());
    if (!other.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    const QString recordings = StorageLocations::recordingsFolderURL();
    // Only the app folder is made, so recordings itself can be created as a link onto the other
    // file system.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(recordings).path()));
    ASSERT_TRUE(QFile::link(other.path(), recordings));
    const QString sameDisk = root.filePath(QStringLiteral("same-disk"));
    // A user's folder on the recordings' own disk: bound there, it differs by its mount alone.
    const QString usersOnTheRecordingsDisk = other.path() + QStringLiteral("/Patients");

    // Each case gives the mixing folder, where to mount relative to it and what to mount. The six
    // cases mix tmpfs and same-disk binds, nested inside or on the folder itself, for the usual
    // and the hidden folder.
    struct Case
    {
        const char *what;
        QString mixing;
        /// Where the mount goes, inside the mixing folder; empty: on the mixing folder itself.
        QString mountedAt;
        /// Bound from there; empty: a tmpfs.
        QString bound;
    };
    const QString nested = QStringLiteral("nested/mounted");
    // The folders are created here, before the loop; a later case may find its folder removed by
    // the case before.
    const Case cases[] = {
        { "a file system of its own inside the usual mixing folder", StorageLocations::mixingFolder(), nested, {} },
        { "a folder of the same disk bound inside the usual mixing folder", StorageLocations::mixingFolder(), nested,
            sameDisk },
        { "a file system of its own inside the hidden mixing folder", StorageLocations::mixingFolder(recordings),
            nested, {} },
        { "the usual mixing folder a file system of its own", StorageLocations::mixingFolder(), {}, {} },
        { "a folder of the same disk bound on the usual mixing folder", StorageLocations::mixingFolder(), {},
            sameDisk + QStringLiteral("-whole") },
        { "a user's folder bound on the hidden mixing folder", StorageLocations::mixingFolder(recordings), {},
            usersOnTheRecordingsDisk },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Recreated because the previous case's removal may have deleted it.
        const QString mixing = StorageLocations::createPrivateFolder(c.mixing);
        // An empty mountedAt mounts on the mixing folder itself; otherwise the mount point is
        // mixing/nested/mounted.
        const QString mountPoint = c.mountedAt.isEmpty() ? mixing : mixing + u'/' + c.mountedAt;
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        if (!c.mountedAt.isEmpty())
            writeFile(mixing + QStringLiteral("/nested/staged.wav"));
        if (!c.bound.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(c.bound));
        }
        // Declared inside the loop, so each mount is detached at the end of its case, after the
        // checks.
        const MountedOn mounted(mountPoint, c.bound);
        if (!mounted.isValid())
            GTEST_SKIP() << MountedOn::unavailable;
        ASSERT_TRUE(QDir().mkpath(mountPoint + QStringLiteral("/deeper")));
        // Files written through the mount land on the mounted file system, not in our folder, and
        // must survive removal.
        writeFile(mountPoint + QStringLiteral("/theirs.txt"));
        writeFile(mountPoint + QStringLiteral("/deeper/theirs.txt"));

        // One call covers both the usual and the hidden folder, as the earlier hidden-folder test
        // shows.
        StorageLocations::removeMixingFolder(recordings);
        EXPECT_TRUE(QFileInfo::exists(mountPoint + QStringLiteral("/theirs.txt")));
        EXPECT_TRUE(QFileInfo::exists(mountPoint + QStringLiteral("/deeper/theirs.txt")));
        if (!c.mountedAt.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(mixing + QStringLiteral("/nested/staged.wav")))
                << "what is ours beside the mount still goes";
        }
    }
}

TEST_F(StorageLocationsTest, RetiredDefaultsAreRemovedOnlyWhenPresent)
{
    const QString path = root.filePath(QStringLiteral("settings.ini"));
    {
        // Each store lives in its own block, so its destructor writes it to disk before the next
        // store reads the file.
        QSettings store(path, QSettings::IniFormat);
        StorageLocations::removeRetiredDefaults(store);
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "a store holding neither key is not written";

    {
        QSettings store(path, QSettings::IniFormat);
        // One retired key and one ordinary key: only the retired one may be removed.
        store.setValue(QStringLiteral("noteTemplateKnownDefaults"), QStringList { QStringLiteral("a") });
        store.setValue(QStringLiteral("firstRunShown"), true);
    }
    {
        QSettings store(path, QSettings::IniFormat);
        StorageLocations::removeRetiredDefaults(store);
    }
    QSettings store(path, QSettings::IniFormat);
    EXPECT_EQ(store.allKeys(), QStringList { QStringLiteral("firstRunShown") });
    // noteTemplateSelection is listed but was never stored, and its absence caused no write or
    // error.
    EXPECT_EQ(StorageLocations::retiredDefaultsKeys(),
        (QStringList { QStringLiteral("noteTemplateSelection"), QStringLiteral("noteTemplateKnownDefaults") }));
}

} // namespace
