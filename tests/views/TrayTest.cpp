#include "tests/support/Coro.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

using velmora::test::waitUntil;

/// A child process stopped by its pid when the test ends.
class Child
{
public:
    Child(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, arguments);
    }
    ~Child()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool started() { return m_process.waitForStarted(5000); }
    QProcess &process() { return m_process; }

    /// Waits for a line of output that starts with prefix and answers it.
    QString waitForLine(const QString &prefix)
    {
        QString found;
        waitUntil(
            [&] {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                    m_seen << line;
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                m_process.waitForReadyRead(20);
                return false;
            },
            std::chrono::seconds(10));
        return found;
    }
    QString seen() const { return m_seen.join(QStringLiteral(" | ")); }

private:
    QProcess m_process;
    QStringList m_seen;
};

class TrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the display of scripts/test-services";
        for (const char *tool : { "trayer", "xdotool" })
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    std::unique_ptr<Child> startTrayHost()
    {
        auto host = std::make_unique<Child>(QStringLiteral("trayer"),
            QStringList { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("24") },
            environment);
        EXPECT_TRUE(host->started());
        // The tray is there once trayer's window is.
        EXPECT_TRUE(waitUntil(
            [] {
                return xdotool({ QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("trayer") });
            },
            std::chrono::seconds(10)));
        return host;
    }

    static bool xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(5000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    QProcessEnvironment environment;
};

TEST_F(TrayTest, IconTellsTheStateAndAClickOpensAndAClickOutsideClosesThePopover)
{
    auto host = startTrayHost();
    Child probe(QStringLiteral(VELMORA_TRAY_PROBE), {}, environment);
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(probe.waitForLine(QStringLiteral("form")), "form popup") << probe.seen().toStdString();
    EXPECT_EQ(
        probe.waitForLine(QStringLiteral("tooltip")), QStringLiteral("tooltip Velmora Capture \u2014 not recording"));

    probe.process().write("record\n");
    EXPECT_EQ(probe.waitForLine(QStringLiteral("tooltip")), QStringLiteral("tooltip Velmora Capture \u2014 recording"));

    const QStringList geometry = probe.waitForLine(QStringLiteral("geometry")).split(QLatin1Char(' '));
    ASSERT_EQ(geometry.size(), 5) << probe.seen().toStdString();
    const int x = geometry[1].toInt() + geometry[3].toInt() / 2;
    const int y = geometry[2].toInt() + geometry[4].toInt() / 2;
    ASSERT_TRUE(xdotool({ QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
        QStringLiteral("1") }));
    EXPECT_EQ(probe.waitForLine(QStringLiteral("popover")), "popover shown") << probe.seen().toStdString();

    ASSERT_TRUE(xdotool({ QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("700"),
        QStringLiteral("click"), QStringLiteral("1") }));
    EXPECT_EQ(probe.waitForLine(QStringLiteral("popover")), "popover hidden") << probe.seen().toStdString();
}

TEST_F(TrayTest, WithoutATrayTheWindowFormAppears)
{
    Child probe(QStringLiteral(VELMORA_TRAY_PROBE), {}, environment);
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.waitForLine(QStringLiteral("form")), "form window") << probe.seen().toStdString();
    EXPECT_EQ(probe.waitForLine(QStringLiteral("popover")), "popover shown") << probe.seen().toStdString();
}

} // namespace
