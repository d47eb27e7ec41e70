/*
 * Tests how SystemSettingsLinks picks and starts a settings program for a pane. candidates maps a
 * pane and an XDG_CURRENT_DESKTOP value to an ordered list of programs, and open and canOpen look
 * for them on PATH. The fixture replaces PATH with a private bin directory of shell scripts that
 * record their arguments, sets the desktop per test, and restores both variables on destruction,
 * so started() and ran() can tell which program was launched and with what.
 */
#include "VelmoraCaptureCore/app/SystemSettingsLinks.h"

#include "support/Coro.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

using Program = SystemSettingsLinks::Program;

} // namespace

namespace velmora {
// Lets googletest print a Program as its name and arguments when EXPECT_EQ fails; it lives in the
// type's namespace so argument-dependent lookup finds it.
void PrintTo(const SystemSettingsLinks::Program &program, std::ostream *out)
{
    *out << qPrintable(program.name + u' ' + program.arguments.join(u' '));
}
} // namespace velmora

namespace {

/// A PATH of stand-in settings programs that each record their argument list in a file named after
/// them, and an $XDG_CURRENT_DESKTOP, both for as long as the fixture lives.
class SystemSettingsLinksTest : public ::testing::Test
{
protected:
    SystemSettingsLinksTest()
        : m_path(qgetenv("PATH"))
        , m_desktop(qgetenv("XDG_CURRENT_DESKTOP"))
    {
        QDir().mkpath(bin());
        QDir().mkpath(records());
        // PATH holds only the private bin directory, so no program installed on the machine can be
        // found.
        qputenv("PATH", QFile::encodeName(bin()));
    }
    ~SystemSettingsLinksTest() override
    {
        qputenv("PATH", m_path);
        // Restored to the saved value; a variable that was unset comes back set but empty.
        qputenv("XDG_CURRENT_DESKTOP", m_desktop);
    }

    QString bin() const { return m_dir.filePath(QStringLiteral("bin")); }
    QString records() const { return m_dir.filePath(QStringLiteral("records")); }

    // Writes a shell script that saves its arguments one per line under records/ in a file named
    // after itself, writing a .part file first and renaming it over the target.
    void install(const QString &name)
    {
        QFile file(QDir(bin()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One argument per line, written whole by a rename so that a reader never sees half of it.
        file.write(QStringLiteral("#!/bin/sh\nout='%1/'\"${0##*/}\"\nprintf '%s\\n' \"$@\" > \"$out.part\"\n"
                                  "exec /bin/mv \"$out.part\" \"$out\"\n")
                       .arg(records())
                       .toUtf8());
        file.close();
        // Owner-only read, write and execute, so the search treats the script as runnable.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    /// The arguments name was started with, once it has run; none when it never ran.
    std::optional<QStringList> started(const QString &name)
    {
        QFile file(QDir(records()).filePath(name));
        // Polls for up to 30 seconds, since open starts the program without waiting for it; a file
        // that never appears means it never ran.
        if (!waitUntil([&] { return file.exists(); }, std::chrono::seconds(30)) || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Checks at once without waiting, so tests call it only after started() has seen the program
    // that did run finish.
    bool ran(const QString &name) const { return QFile::exists(QDir(records()).filePath(name)); }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_desktop;
};

} // namespace

// The desktop value may list several names separated by colons and is matched against each; a
// desktop without its own program for a pane gets only the neutral mixer, and a pane with no
// neutral program gets only the desktop's own.
TEST(SystemSettingsLinksCandidatesTest, TheRunningDesktopsOwnProgramsComeFirst)
{
    using Pane = SystemSettingsPane;
    const Program gnomeSound { QStringLiteral("gnome-control-center"), { QStringLiteral("sound") } };
    const Program kdeSound { QStringLiteral("systemsettings"), { QStringLiteral("kcm_pulseaudio") } };
    const Program pavucontrol { QStringLiteral("pavucontrol"), {} };
    const struct
    {
        Pane pane;
        const char *desktop;
        QList<Program> expected;
    } cases[] = {
        { Pane::microphone, "ubuntu:GNOME", { gnomeSound, pavucontrol } },
        { Pane::systemAudioRecording, "KDE", { kdeSound, pavucontrol } },
        { Pane::microphone, "XFCE", { pavucontrol } },
        { Pane::notifications, "GNOME",
            { { QStringLiteral("gnome-control-center"), { QStringLiteral("notifications") } } } },
        { Pane::notifications, "KDE",
            { { QStringLiteral("systemsettings"), { QStringLiteral("kcm_notifications") } } } },
        { Pane::loginItems, "KDE", { { QStringLiteral("systemsettings"), { QStringLiteral("kcm_autostart") } } } },
        { Pane::loginItems, "XFCE", { { QStringLiteral("xfce4-session-settings"), {} } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(SystemSettingsLinks::candidates(c.pane, QString::fromLatin1(c.desktop)), c.expected);
    }
    // An unknown desktop tries every program, desktop-neutral ones last.
    const QList<Program> unknown = SystemSettingsLinks::candidates(Pane::microphone, QString());
    EXPECT_EQ(unknown.size(), 6);
    EXPECT_EQ(unknown.first(), gnomeSound);
    EXPECT_EQ(unknown.last(), pavucontrol);
}

// With three candidates installed, only the first one fitting the desktop starts; the others leave
// no record file.
TEST_F(SystemSettingsLinksTest, TheFirstInstalledProgramThatFitsIsStartedWithItsArguments)
{
    install(QStringLiteral("systemsettings"));
    install(QStringLiteral("pavucontrol"));
    install(QStringLiteral("gnome-control-center"));

    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_TRUE(SystemSettingsLinks::open(SystemSettingsPane::microphone));
    EXPECT_EQ(started(QStringLiteral("systemsettings")), QStringList { QStringLiteral("kcm_pulseaudio") });
    EXPECT_FALSE(ran(QStringLiteral("pavucontrol")));
    EXPECT_FALSE(ran(QStringLiteral("gnome-control-center")));
}

TEST_F(SystemSettingsLinksTest, AMissingDesktopProgramFallsBackToANeutralOne)
{
    install(QStringLiteral("pavucontrol"));
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_TRUE(SystemSettingsLinks::open(SystemSettingsPane::systemAudioRecording));
    // Started with no arguments, so its record file is empty and splits into an empty list.
    EXPECT_EQ(started(QStringLiteral("pavucontrol")), QStringList {});
}

TEST_F(SystemSettingsLinksTest, NoInstalledProgramAnswersFalse)
{
    install(QStringLiteral("pavucontrol")); // installed, but no notification settings
    // The empty desktop is included so that the path that tries every program also finds nothing.
    for (const char *desktop : { "GNOME", "KDE", "" }) {
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        EXPECT_FALSE(SystemSettingsLinks::open(SystemSettingsPane::notifications)) << desktop;
        EXPECT_FALSE(SystemSettingsLinks::open(SystemSettingsPane::loginItems)) << desktop;
    }
}

// canOpen checks against the same candidate list that open tries.
TEST_F(SystemSettingsLinksTest, APaneCanBeOpenedOnlyWhenAProgramThatFitsIsInstalled)
{
    install(QStringLiteral("pavucontrol"));
    install(QStringLiteral("xfce4-session-settings"));
    using Pane = SystemSettingsPane;
    const struct
    {
        const char *desktop;
        Pane pane;
        bool canOpen;
    } cases[] = {
        { "GNOME", Pane::microphone, true }, // the neutral mixer stands in for the missing control centre
        { "GNOME", Pane::notifications, false },
        { "GNOME", Pane::loginItems, false }, // another desktop's program does not count
        { "XFCE", Pane::loginItems, true },
        { "", Pane::loginItems, true }, // an unknown desktop tries them all
        { "KDE", Pane::systemAudioRecording, true },
    };
    for (const auto &c : cases) {
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        // int(c.pane) prints the pane as its enumerator value.
        EXPECT_EQ(SystemSettingsLinks::canOpen(c.pane), c.canOpen) << c.desktop << ' ' << int(c.pane);
    }
    // The answer agrees with what opening does.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_FALSE(SystemSettingsLinks::open(Pane::loginItems));
    EXPECT_TRUE(SystemSettingsLinks::open(Pane::microphone));
    EXPECT_EQ(started(QStringLiteral("pavucontrol")), QStringList {});
}
