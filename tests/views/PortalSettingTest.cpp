#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"
#include "VelmoraCaptureCore/views/kit/MotionPreference.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

using namespace velmora;

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

/// The desktop's settings portal on a bus connection of its own, so that its answers and signals travel
/// through the test's session bus like a real portal's.
class StandInPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    StandInPortal()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in-portal")))
    {
        m_ready = m_bus.isConnected() && m_bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(portalService);
    }
    ~StandInPortal() override
    {
        m_bus.unregisterService(portalService);
        m_bus.unregisterObject(portalPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-portal"));
    }

    bool isReady() const { return m_ready; }
    void set(const QString &group, const QString &key, const QVariant &value) { m_values[group + u'\n' + key] = value; }

    /// Changes the value and tells every listener, as the portal does when the user changes it.
    bool change(const QString &group, const QString &key, const QVariant &value)
    {
        set(group, key, value);
        QDBusMessage signal
            = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        return m_bus.send(signal);
    }

public slots:
    // Read wraps the value twice (older portals), ReadOne once.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_values.value(group + u'\n' + key))));
    }
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        return QDBusVariant(m_values.value(group + u'\n' + key));
    }

private:
    QDBusConnection m_bus;
    bool m_ready = false;
    QMap<QString, QVariant> m_values;
};

CapturePalette::Appearance applicationAppearance()
{
    return CapturePalette::appearance(QApplication::palette());
}

TEST(PortalSettingTest, PaletteFollowsTheDesktopSchemeWhileRunningAsALaunchWould)
{
    using Appearance = CapturePalette::Appearance;
    using Scheme = DesktopAppearance::Scheme;
    StandInPortal portal;
    ASSERT_TRUE(portal.isReady()) << "needs the test session bus";
    // What a launch with no preference shows: the desktop's own palette, as Qt starts with it.
    const QPalette desktop = QApplication::palette();
    const Appearance own = CapturePalette::appearance(desktop);
    const Appearance other = own == Appearance::light ? Appearance::dark : Appearance::light;
    const auto prefer = [](Appearance appearance) {
        return uint(appearance == Appearance::dark ? Scheme::preferDark : Scheme::preferLight);
    };
    const auto shows = [&](std::optional<Appearance> kit) {
        return kit ? applicationAppearance() == *kit && QApplication::palette() != desktop
                   : QApplication::palette() == desktop;
    };
    portal.set(appearanceGroup, schemeKey, prefer(other));

    DesktopAppearance::follow();
    // The first answer comes from Read; every later one only from the change signal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(other); }, 5000));

    // Each change gives the palette a launch with it gives: the kit's where the desktop's disagrees.
    const std::pair<uint, std::optional<Appearance>> changes[]
        = { { prefer(own), std::nullopt }, { prefer(other), other }, { uint(Scheme::noPreference), std::nullopt },
              { prefer(other), other }, { prefer(own), std::nullopt } };
    for (const auto &[scheme, kit] : changes) {
        ASSERT_TRUE(portal.change(appearanceGroup, schemeKey, scheme));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shows(kit); }, 5000))
            << "after scheme " << scheme << " the application shows "
            << (kit ? "the kit's palette" : "the desktop's own palette");
    }

    // Another setting's change is not the scheme.
    ASSERT_TRUE(portal.change(gnomeInterface, schemeKey, prefer(other)));
    QTest::qWait(300);
    EXPECT_TRUE(shows(std::nullopt));
}

TEST(PortalSettingTest, ReducedMotionFollowsTheDesktopWhileRunning)
{
    StandInPortal portal;
    ASSERT_TRUE(portal.isReady()) << "needs the test session bus";
    portal.set(gnomeInterface, animationsKey, true);
    MotionPreference &preference = MotionPreference::shared();
    preference.setReducesMotion(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preference.reducesMotion(); }, 5000));

    ASSERT_TRUE(portal.change(gnomeInterface, animationsKey, false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return preference.reducesMotion(); }, 5000));
    ASSERT_TRUE(portal.change(gnomeInterface, animationsKey, true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preference.reducesMotion(); }, 5000));
}

} // namespace

#include "PortalSettingTest.moc"
