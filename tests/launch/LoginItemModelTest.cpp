/*
 * Exercises the login-item layer against a scratch home folder: XdgAutostart writes, reads and
 * removes a desktop entry in an autostart folder, and LoginItemModel wraps it as change-notified
 * launchesAtLogin, needsApproval and error state that reports failures to an IssueReporter. Each
 * fixture test builds the model on an XdgAutostart aimed at its own temporary folder. SetUp
 * subscribes to the reporter so drainIssues sees every issue the test provokes. SignalCount shows
 * which calls notify and which leave the signals quiet. The cases cover Exec quoting, a full disk,
 * Hidden keys, permission failures and a real launch through GLib.
 */
#include "VelmoraCaptureCore/app/LoginItemModel.h"

#include "Platform/XdgAutostart.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "support/FullFileSystem.h"
#include "support/Services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace velmora {
namespace {

// Returns the whole file as UTF-8, or an empty string when it can't be opened, so a missing entry
// reads the same as an empty one.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ASSERT_TRUE in a void helper only returns from the helper; the failure is still recorded for the
// calling test, which then carries on.
void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

/// Counts a signal's emissions.
class SignalCount
{
public:
    // The lambda counts every emission; using m_context as the connection's context ties the
    // connection to this object's lifetime, so a signal emitted after the counter is gone never
    // reaches the freed m_count.
    template<typename Object, typename Signal> SignalCount(Object *object, Signal signal)
    {
        QObject::connect(object, signal, &m_context, [this] { ++m_count; });
    }
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

// Returns the value of the first line starting with Exec=, with the five-character key cut off,
// e.g. "Exec=/usr/bin/VelmoraCapture" gives "/usr/bin/VelmoraCapture"; an entry with no such line
// gives an empty string.
QString execLine(const QString &entry)
{
    for (const QString &line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("Exec=")))
            return line.mid(5);
    }
    return {};
}

class LoginItemModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // Subscribing before any test step runs is what lets drainIssues see every issue the model
        // reports during the test.
        m_stream = std::make_unique<IssueReporter::Stream>(m_issues.subscribe());
    }

    // Every fixture test points XdgAutostart here, inside the temporary home; the first test never
    // creates the folder, so enabling must make it.
    QString autostartFolder() const { return m_home.filePath(QStringLiteral("config/autostart")); }

    std::vector<CaptureIssue> drainIssues()
    {
        std::vector<CaptureIssue> issues;
        // Collects whatever is pending and stops at the first empty optional, so issues from
        // earlier steps must be drained before the next check counts.
        while (auto issue = m_stream->tryReceive())
            issues.push_back(*issue);
        return issues;
    }

    QTemporaryDir m_home;
    IssueReporter m_issues;
    // Declared after m_issues so it is destroyed first, before the reporter it is subscribed to.
    std::unique_ptr<IssueReporter::Stream> m_stream;
};

// Each row gives a path; when exec is set the exact Exec value is checked, and for every row the
// value must hold no raw newline and parse back to that one path. By the rows, a plain path is
// written as is, a path with a space is wrapped in quotes, a percent sign is doubled whether
// quoted or not (50% becomes 50%%), and a double quote inside the quotes becomes two backslashes
// and a quote.
TEST(XdgAutostartTest, ExecIsQuotedByTheDesktopEntryRulesAndReadsBack)
{
    struct Row
    {
        QString path;
        QString exec; // expected Exec= value; empty = only the round trip is checked
    };
    const std::vector<Row> rows {
        { QStringLiteral("/usr/bin/VelmoraCapture"), QStringLiteral("/usr/bin/VelmoraCapture") },
        { QStringLiteral("/opt/Velmora Apps/100%/VelmoraCapture"),
            QStringLiteral("\"/opt/Velmora Apps/100%%/VelmoraCapture\"") },
        { QStringLiteral("/opt/50%off/VelmoraCapture"), QStringLiteral("/opt/50%%off/VelmoraCapture") },
        { QStringLiteral("/home/ana/My \"Apps\"/VelmoraCapture"),
            QStringLiteral("\"/home/ana/My \\\\\"Apps\\\\\"/VelmoraCapture\"") },
        { QStringLiteral("/home/ana/$HOME/`id`/VelmoraCapture"), {} },
        { QStringLiteral("/home/ana/back\\slash/tab\there/new\nline/VelmoraCapture"), {} },
        { QStringLiteral("/home/ana/it's;a|b&c<d>e~f*g?h#i(j)/VelmoraCapture"), {} },
    };
    for (const Row &row : rows) {
        const QString value = XdgAutostart::execValue({ row.path });
        if (!row.exec.isEmpty()) {
            EXPECT_EQ(value, row.exec) << row.path.toStdString();
        }
        // A raw newline would end the Exec line in the key-value format, so even the row whose
        // path contains one must come out encoded.
        EXPECT_FALSE(value.contains(QLatin1Char('\n'))) << row.path.toStdString();
        EXPECT_EQ(XdgAutostart::execArguments(value), QStringList { row.path }) << value.toStdString();
    }
}

TEST_F(LoginItemModelTest, EnablingWritesAnEntryThatStartsThisProgramAndDisablingRemovesIt)
{
    const QString executable = QStringLiteral("/opt/Velmora Apps/100%/VelmoraCapture");
    LoginItemModel model(m_issues, XdgAutostart(autostartFolder(), executable));
    model.refresh();
    EXPECT_FALSE(model.launchesAtLogin());
    // Counting starts after the first refresh, so reading the initially empty folder is not
    // counted.
    SignalCount launchesChanged(&model, &LoginItemModel::launchesAtLoginChanged);
    SignalCount errorChanged(&model, &LoginItemModel::errorChanged);

    model.setEnabled(true);
    EXPECT_TRUE(model.launchesAtLogin());
    EXPECT_FALSE(model.needsApproval());
    EXPECT_FALSE(model.error());
    // The entry lives under the fixed entryFileName inside the autostart folder.
    const QString entryPath = QDir(autostartFolder()).filePath(XdgAutostart::entryFileName);
    const QString entry = readFile(entryPath);
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    // Parsing the written Exec value back must give the executable path even though it holds a
    // space and a percent sign.
    EXPECT_EQ(XdgAutostart::execArguments(execLine(entry)), QStringList { executable });
    // Nothing but the entry is left in the folder (no temporary file of the atomic write).
    EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { XdgAutostart::entryFileName });

    model.setEnabled(true); // rewriting changes nothing the model shows
    model.refresh();
    // One change so far, the first enable; the repeated enable and the refresh found
    // launchesAtLogin already true and stayed quiet.
    EXPECT_EQ(launchesChanged.count(), 1);

    model.setEnabled(false);
    EXPECT_FALSE(model.launchesAtLogin());
    EXPECT_FALSE(QFileInfo::exists(entryPath));
    model.setEnabled(false); // already off: nothing to remove, no failure
    EXPECT_FALSE(model.error());
    // Two changes in all, on and then off; the second disable found nothing to remove and changed
    // nothing.
    EXPECT_EQ(launchesChanged.count(), 2);
    EXPECT_EQ(errorChanged.count(), 0);
    EXPECT_TRUE(drainIssues().empty());
}

// Writes a first entry, fills the disk holding the autostart folder, then rewrites the entry for a
// different executable: called directly the rewrite throws, through the model it sets error, and
// either way the existing file keeps its old bytes.
TEST_F(LoginItemModelTest, AnEntryTheDiskHasNoRoomForLeavesTheOneThereWhole)
{
    ASSERT_TRUE(QDir().mkpath(autostartFolder()));
    test::FullFileSystem disk(autostartFolder());
    if (!disk.isValid())
        GTEST_SKIP() << test::FullFileSystem::unavailable;
    const QString entryPath = QDir(autostartFolder()).filePath(XdgAutostart::entryFileName);
    XdgAutostart(autostartFolder(), QStringLiteral("/opt/velmora/VelmoraCapture")).setEnabled(true);
    const QString before = readFile(entryPath);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(disk.fill());

    // Written again for another copy of the executable: the entry a login finds stays whole.
    const XdgAutostart moved(autostartFolder(), QStringLiteral("/usr/bin/VelmoraCapture"));
    EXPECT_THROW(moved.setEnabled(true), XdgAutostartError);
    EXPECT_EQ(readFile(entryPath), before);
    // isEnabled still reports true because the earlier entry is still in place and not hidden.
    EXPECT_TRUE(moved.isEnabled());
    LoginItemModel model(m_issues, moved);
    model.setEnabled(true);
    EXPECT_TRUE(model.error());
    EXPECT_EQ(readFile(entryPath), before);

    // Once space is back the same rewrite succeeds and the entry now names the new path.
    ASSERT_TRUE(disk.free());
    EXPECT_NO_THROW(moved.setEnabled(true));
    EXPECT_EQ(XdgAutostart::execArguments(execLine(readFile(entryPath))),
        QStringList { QStringLiteral("/usr/bin/VelmoraCapture") });
}

// The rows show that only Hidden=true inside the [Desktop Entry] group turns the entry off: spaces
// around the equals sign are accepted, Hidden=false counts as on, and Hidden=true in another group
// is ignored; needsApproval stays false for every row.
TEST_F(LoginItemModelTest, AnEntryCountsUnlessItIsHidden)
{
    ASSERT_TRUE(QDir().mkpath(autostartFolder()));
    const QString entryPath = QDir(autostartFolder()).filePath(XdgAutostart::entryFileName);
    struct Row
    {
        const char *name;
        QByteArray text;
        bool enabled;
    };
    const std::vector<Row> rows {
        { "plain", "[Desktop Entry]\nType=Application\nExec=VelmoraCapture\n", true },
        { "hidden", "[Desktop Entry]\nType=Application\nHidden=true\nExec=VelmoraCapture\n", false },
        { "hidden with spaces", "[Desktop Entry]\nHidden = true\n", false },
        { "hidden false", "[Desktop Entry]\nHidden=false\n", true },
        { "hidden in another group only", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n",
            true },
    };
    // One model is reused across rows; each refresh rereads whatever file the row just wrote.
    LoginItemModel model(m_issues, XdgAutostart(autostartFolder(), QStringLiteral("/usr/bin/VelmoraCapture")));
    for (const Row &row : rows) {
        writeFile(entryPath, row.text);
        model.refresh();
        EXPECT_EQ(model.launchesAtLogin(), row.enabled) << row.name;
        EXPECT_FALSE(model.needsApproval()) << row.name;
    }

    // A refresh that finds the same state notifies nobody.
    SignalCount launchesChanged(&model, &LoginItemModel::launchesAtLoginChanged);
    SignalCount approvalChanged(&model, &LoginItemModel::needsApprovalChanged);
    // The last row left the entry on and this refresh rereads the same file, so neither signal
    // fires.
    model.refresh();
    EXPECT_EQ(launchesChanged.count(), 0);
    EXPECT_EQ(approvalChanged.count(), 0);
}

// Provokes a failed enable, the same failure again, a failed disable and then a successful enable,
// checking that each failing call produces exactly one issue, that errorChanged fires only when
// the text changes, and that a success clears error.
TEST_F(LoginItemModelTest, AFailedChangeIsReportedOnceWithTheSystemsWords)
{
    // A read-only folder stops an ordinary user; root writes anyway, so for root the same failures come
    // from a file where the folder should be and a folder where the entry should be.
    const bool privileged = ::geteuid() == 0;
    const QString folder = autostartFolder();
    const QString entryPath = QDir(folder).filePath(XdgAutostart::entryFileName);
    ASSERT_TRUE(QDir().mkpath(folder));
    LoginItemModel model(m_issues, XdgAutostart(folder, QStringLiteral("/usr/bin/VelmoraCapture")));

    // Enabling fails.
    if (privileged) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        // For root the folder is replaced by a regular file of the same name, so no entry can be
        // created inside it.
        writeFile(folder, "not a folder");
    } else {
        // The owner may still read and list the folder but can no longer create files in it.
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    SignalCount errorChanged(&model, &LoginItemModel::errorChanged);
    model.setEnabled(true);
    EXPECT_FALSE(model.launchesAtLogin());
    ASSERT_TRUE(model.error());
    // error is an optional string: it must be set and non-empty after the failure.
    EXPECT_FALSE(model.error()->isEmpty());
    auto issues = drainIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, CaptureIssue::Code::loginItemFailed);
    EXPECT_EQ(issues[0].severity, CaptureIssue::Severity::degraded);
    EXPECT_EQ(issues[0].message, QStringLiteral("Velmora couldn't set itself to start at login."));
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("enabled")), QStringLiteral("true"));
    // The issue carries exactly the text the model shows, so the user and the report describe the
    // same failure.
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("error")), *model.error());
    // Issue metadata leaves the computer: the error names no folder of the user's.
    EXPECT_FALSE(model.error()->contains(folder)) << model.error()->toStdString();
    EXPECT_EQ(errorChanged.count(), 1);

    // The same failure again is reported again, but the unchanged text notifies nobody.
    model.setEnabled(true);
    // Each failing call reports again, hence one new issue; errorChanged stays at 1 because the
    // text equals the previous one.
    EXPECT_EQ(drainIssues().size(), 1u);
    EXPECT_EQ(errorChanged.count(), 1);

    // Disabling fails: the entry cannot be removed.
    if (privileged) {
        QFile::remove(folder);
        // For root a non-empty folder at the entry's path replaces the file, and it cannot be
        // removed as an entry, so disabling fails.
        ASSERT_TRUE(QDir().mkpath(entryPath + QStringLiteral("/inside")));
    } else {
        // Write access comes back just long enough to place an entry, then is taken away so the
        // entry can't be deleted; refresh makes the model see it.
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeFile(entryPath, "[Desktop Entry]\nType=Application\nExec=VelmoraCapture\n");
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        model.refresh();
        EXPECT_TRUE(model.launchesAtLogin());
    }
    model.setEnabled(false);
    issues = drainIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, QStringLiteral("Velmora couldn't stop starting at login."));
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("enabled")), QStringLiteral("false"));
    EXPECT_FALSE(issues[0].metadata.value(QStringLiteral("error")).contains(folder));
    ASSERT_TRUE(model.error());
    // For root only a folder sits at the entry path and launchesAtLogin is false; for others the
    // undeletable entry keeps it true.
    EXPECT_EQ(model.launchesAtLogin(), !privileged); // the flags show what the folder still holds

    // A success clears the error.
    if (privileged)
        ASSERT_TRUE(QDir(entryPath).removeRecursively());
    else
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // With the obstacle gone, enabling succeeds, clears error and reports no issue.
    model.setEnabled(true);
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(model.launchesAtLogin());
    EXPECT_TRUE(drainIssues().empty());
}

// Writes an entry for a shell script whose folder name holds a space, double quotes, a dollar
// sign, a backslash and backticks, asks GLib's Gio.DesktopAppInfo to launch it, and waits for the
// script to record the path it was started as.
TEST_F(LoginItemModelTest, ADesktopLauncherStartsTheProgramTheEntryNames)
{
    // GLib's launcher, which starts autostart entries on GNOME, reads the entry independently of our
    // reader. (It looks the program up before expanding "%%", so "%" is left out of this path.)
    VELMORA_REQUIRE_SERVICES();
    // A bare import decides whether GLib's Python bindings exist; without them the test is skipped
    // rather than failed.
    int probe = -1;
    test::run(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"), QStringLiteral("from gi.repository import Gio") }, &probe);
    if (probe != 0)
        GTEST_SKIP() << "no GLib launcher";
    const QString folder = m_home.filePath(QStringLiteral("My \"Apps\" $HOME\\x `y`"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/start me");
    const QString marker = m_home.filePath(QStringLiteral("started"));
    // $0 is the path the shell was given for the script, so the marker holds exactly the path the
    // launcher took from the Exec value.
    writeFile(program, QStringLiteral("#!/bin/sh\necho \"$0\" > '%1'\n").arg(marker).toUtf8());
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    XdgAutostart autostart(autostartFolder(), program);
    autostart.setEnabled(true);
    int exitCode = -1;
    const QString output = test::run(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sys\nfrom gi.repository import Gio\n"
                           "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                           "print(bool(info and info.launch([], None)))"),
            autostart.entryPath() },
        &exitCode);
    // The snippet prints True only when the entry loaded and launch returned true; the exit code
    // is collected but not checked.
    EXPECT_EQ(output.trimmed(), QStringLiteral("True"));
    // The launcher leaves the program running on its own: wait for its mark, however long a busy machine
    // takes to start it.
    QString started;
    QElapsedTimer waited;
    waited.start();
    // Polls every 10 ms for up to 60 s and stops as soon as the marker holds any text.
    while ((started = readFile(marker).trimmed()).isEmpty() && waited.elapsed() < 60000)
        ::usleep(10000);
    EXPECT_EQ(started, program);
}

} // namespace
} // namespace velmora
