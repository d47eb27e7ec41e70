#include "tests/support/Coro.h"
#include "tests/support/QStringPrinter.h"

#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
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
    QString waitForLine(const QString &prefix, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitForAnyLine({ prefix }, timeout);
    }
    /// Waits for a line that starts with one of prefixes and answers it.
    QString waitForAnyLine(const QStringList &prefixes, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        QString found;
        waitUntil(
            [&] {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                    m_seen << line;
                    for (const QString &prefix : prefixes) {
                        if (line.startsWith(prefix)) {
                            found = line;
                            return true;
                        }
                    }
                }
                m_process.waitForReadyRead(20);
                return false;
            },
            timeout);
        return found;
    }
    QString seen() const { return m_seen.join(QStringLiteral(" | ")); }
    /// The lines read so far from the count-th on.
    QStringList seenFrom(qsizetype count) const { return m_seen.mid(count); }
    qsizetype seenCount() const { return m_seen.size(); }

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
        // The tray is there once trayer's window is: on a busy machine that can take many seconds.
        EXPECT_TRUE(waitUntil(
            [] {
                return xdotool({ QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("trayer") });
            },
            std::chrono::seconds(60)));
        return host;
    }

    static bool xdotool(const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        const bool ok = tool.waitForFinished(5000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        if (output)
            *output = tool.readAllStandardOutput();
        return ok;
    }

    /// The tray host's panel, where an embedded icon sits.
    static QRect trayPanel()
    {
        QByteArray found;
        if (!xdotool({ QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("panel") }, &found))
            return {};
        QByteArray shell;
        if (!xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                         QString::fromLatin1(found.split('\n').first()) },
                &shell))
            return {};
        QMap<QByteArray, int> values;
        for (const QByteArray &line : shell.split('\n')) {
            const auto pair = line.split('=');
            if (pair.size() == 2)
                values.insert(pair[0], pair[1].toInt());
        }
        return { values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT") };
    }

    /// Clicks at point with button, twice for a double click.
    static bool click(const QPoint &point, int button = 1, int count = 1)
    {
        return xdotool({ QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
            QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count), QString::number(button) });
    }

    /// Clicks at point until the probe tells line, a few times: a click can come before the display is
    /// ready for it (an icon not yet embedded, a popup not yet holding the pointer). Each click is given
    /// long enough to be answered on a busy machine, so that a slow answer is not taken for a lost click.
    static bool clickUntil(Child &probe, const QPoint &point, const QString &line, int count = 1)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!click(point, 1, count))
                return false;
            if (probe.waitForLine(QStringLiteral("popover"), std::chrono::seconds(10)) == line)
                return true;
        }
        return false;
    }

    /// Opens the popover as an activation does, and waits until it holds the pointer.
    static void open(Child &probe)
    {
        probe.process().write("open\n");
        ASSERT_FALSE(probe.waitForLine(QStringLiteral("placed")).isEmpty()) << probe.seen().toStdString();
    }

    /// A rectangle said as "<word> x y w h"; empty when the line is not one.
    static QRect rectangle(const QString &line)
    {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() != 5)
            return {};
        return { parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt() };
    }

    /// The icon's place once the tray host has embedded it in its panel; empty when it never was.
    static QRect embeddedIcon(Child &probe)
    {
        const QRect panel = trayPanel();
        QRect icon;
        while (panel.isValid() && !panel.contains(icon.center())) {
            const QStringList geometry = probe.waitForLine(QStringLiteral("geometry")).split(QLatin1Char(' '));
            if (geometry.size() != 5)
                return {};
            icon = QRect(geometry[1].toInt(), geometry[2].toInt(), geometry[3].toInt(), geometry[4].toInt());
        }
        return icon;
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

    // The icon is clicked once the tray host has embedded it in its panel.
    const QRect icon = embeddedIcon(probe);
    ASSERT_TRUE(icon.isValid()) << probe.seen().toStdString();
    EXPECT_TRUE(clickUntil(probe, icon.center(), QStringLiteral("popover shown"))) << probe.seen().toStdString();
    EXPECT_TRUE(clickUntil(probe, QPoint(40, 700), QStringLiteral("popover hidden"))) << probe.seen().toStdString();
}

TEST_F(TrayTest, ADoubleClickOnTheIconOpensOrClosesThePopoverOnce)
{
    auto host = startTrayHost();
    Child probe(QStringLiteral(VELMORA_TRAY_PROBE), {}, environment);
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(probe.waitForLine(QStringLiteral("form")), "form popup") << probe.seen().toStdString();
    const QRect icon = embeddedIcon(probe);
    ASSERT_TRUE(icon.isValid()) << probe.seen().toStdString();

    // Closed: the first click opens the popup, which takes the second as it holds the pointer. A middle
    // click on the icon then marks the gesture's end: the popup takes that too while it is open.
    ASSERT_TRUE(clickUntil(probe, icon.center(), QStringLiteral("popover shown"), 2)) << probe.seen().toStdString();
    QString end;
    for (int attempt = 0; attempt < 3 && end.isEmpty(); ++attempt) {
        ASSERT_TRUE(click(icon.center(), 2));
        end = probe.waitForAnyLine(
            { QStringLiteral("popover hidden"), QStringLiteral("popover click middle") }, std::chrono::seconds(10));
    }
    EXPECT_EQ(end, QStringLiteral("popover click middle")) << probe.seen().toStdString();
    ASSERT_EQ(probe.waitForLine(QStringLiteral("popover")), QStringLiteral("popover hidden"))
        << "a middle click outside the popup closes it: " << probe.seen().toStdString();

    // Open: the first click closes the popup, the second reaches the icon. The middle click reaches the
    // icon as well unless something opened the popup again.
    probe.process().write("open\n");
    ASSERT_EQ(probe.waitForLine(QStringLiteral("popover")), QStringLiteral("popover shown"));
    const qsizetype before = probe.seenCount();
    ASSERT_TRUE(click(icon.center(), 1, 2));
    ASSERT_TRUE(click(icon.center(), 2));
    EXPECT_EQ(probe.waitForAnyLine({ QStringLiteral("popover shown"), QStringLiteral("icon middle") }),
        QStringLiteral("icon middle"))
        << probe.seen().toStdString();
    EXPECT_EQ(probe.seenFrom(before).count(QStringLiteral("popover hidden")), 1) << probe.seen().toStdString();
}

TEST_F(TrayTest, WithoutATrayTheWindowFormAppears)
{
    Child probe(QStringLiteral(VELMORA_TRAY_PROBE), {}, environment);
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.waitForLine(QStringLiteral("form")), "form window") << probe.seen().toStdString();
    EXPECT_EQ(probe.waitForLine(QStringLiteral("popover")), "popover shown") << probe.seen().toStdString();
}

TEST_F(TrayTest, ATrayThatComesUpAfterTheApplicationTakesTheIconAndThePopover)
{
    // At login the panel that holds the tray may come up after the application: there is no tray yet,
    // and the popover opens as a window.
    enum class Host { xembed, statusNotifier };
    for (const Host kind : { Host::xembed, Host::statusNotifier }) {
        SCOPED_TRACE(kind == Host::xembed ? "an XEmbed tray" : "a D-Bus tray");
        Child probe(QStringLiteral(VELMORA_TRAY_PROBE), {}, environment);
        ASSERT_TRUE(probe.started());
        ASSERT_EQ(probe.waitForLine(QStringLiteral("form")), "form window") << probe.seen().toStdString();
        ASSERT_EQ(probe.waitForLine(QStringLiteral("popover")), "popover shown") << probe.seen().toStdString();

        if (kind == Host::statusNotifier) {
            Child watcher(
                QStringLiteral("/usr/bin/python3"), { QStringLiteral(VELMORA_STATUS_NOTIFIER_WATCHER) }, environment);
            ASSERT_TRUE(watcher.started());
            ASSERT_EQ(watcher.waitForLine(QStringLiteral("ready")), QStringLiteral("ready"));
            EXPECT_EQ(probe.waitForLine(QStringLiteral("form")), "form popup") << probe.seen().toStdString();
            EXPECT_TRUE(probe.seen().contains(QStringLiteral("popover hidden"))) << "the window gives way";
            EXPECT_TRUE(watcher.waitForLine(QStringLiteral("item ")).startsWith(QStringLiteral("item ")))
                << "the icon is registered with the tray: " << watcher.seen().toStdString();
            continue;
        }

        auto host = startTrayHost();
        EXPECT_EQ(probe.waitForLine(QStringLiteral("form")), "form popup") << probe.seen().toStdString();
        EXPECT_TRUE(probe.seen().contains(QStringLiteral("popover hidden"))) << "the window gives way";
        const QRect icon = embeddedIcon(probe);
        ASSERT_TRUE(icon.isValid()) << "the icon docks in the tray: " << probe.seen().toStdString();
        EXPECT_TRUE(clickUntil(probe, icon.center(), QStringLiteral("popover shown"))) << probe.seen().toStdString();
        const QRect placed = rectangle(probe.waitForLine(QStringLiteral("placed")));
        EXPECT_GT(placed.top(), icon.bottom()) << "below the icon: " << probe.seen().toStdString();
        EXPECT_TRUE(placed.left() <= icon.center().x() && icon.center().x() <= placed.right())
            << "under the icon: " << probe.seen().toStdString();
    }
}

TEST_F(TrayTest, AClickThatClosesThePopoverReachesTheApplicationsWindowUnlessAnotherProgramsIsOnTop)
{
    auto host = startTrayHost();
    Child probe(QStringLiteral(VELMORA_TRAY_PROBE), {}, environment);
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(probe.waitForLine(QStringLiteral("form")), "form popup") << probe.seen().toStdString();
    const QRect icon = embeddedIcon(probe);
    ASSERT_TRUE(icon.isValid()) << probe.seen().toStdString();
    probe.process().write("window\n");
    const QRect window = rectangle(probe.waitForLine(QStringLiteral("window")));
    ASSERT_TRUE(window.isValid()) << probe.seen().toStdString();
    // The field lies across the window's upper half and the button across its lower half.
    const QPoint field(window.center().x(), window.top() + window.height() / 4);
    const QPoint button(window.center().x(), window.top() + window.height() * 3 / 4);

    // A click on the field closes the popover and puts the focus there; one on the button presses it.
    ASSERT_TRUE(clickUntil(probe, icon.center(), QStringLiteral("popover shown"))) << probe.seen().toStdString();
    ASSERT_FALSE(probe.waitForLine(QStringLiteral("placed")).isEmpty());
    ASSERT_TRUE(click(field));
    EXPECT_EQ(probe.waitForLine(QStringLiteral("popover hidden")), QStringLiteral("popover hidden"));
    EXPECT_EQ(probe.waitForLine(QStringLiteral("field")), QStringLiteral("field focused"))
        << probe.seen().toStdString();
    open(probe);
    ASSERT_TRUE(click(button));
    EXPECT_EQ(probe.waitForLine(QStringLiteral("popover hidden")), QStringLiteral("popover hidden"));
    EXPECT_EQ(probe.waitForLine(QStringLiteral("button")), QStringLiteral("button clicked"))
        << probe.seen().toStdString();

    // Another program's window over the button: the click is the other program's, never the button's.
    Child cover(QStringLiteral(VELMORA_TRAY_PROBE),
        { QStringLiteral("--cover"), QString::number(button.x() - 20), QString::number(button.y() - 10),
            QStringLiteral("40"), QStringLiteral("20") },
        environment);
    ASSERT_TRUE(cover.started());
    ASSERT_EQ(cover.waitForLine(QStringLiteral("cover")), QStringLiteral("cover shown"));
    open(probe);
    ASSERT_TRUE(click(button));
    EXPECT_EQ(probe.waitForLine(QStringLiteral("popover hidden")), QStringLiteral("popover hidden"));
    // The display takes events in order: what the covered click did comes before the field's focus.
    ASSERT_TRUE(click(field));
    EXPECT_EQ(
        probe.waitForAnyLine({ QStringLiteral("field"), QStringLiteral("button") }), QStringLiteral("field focused"))
        << probe.seen().toStdString();
}

} // namespace
