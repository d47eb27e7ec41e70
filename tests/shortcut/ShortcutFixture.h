#pragma once

#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"

#include "support/Coro.h"
#include "support/Services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::test {

/// Types keys with xdotool on the test services' X server; answers whether xdotool succeeded.
inline bool xdotool(const QStringList &arguments)
{
    int exitCode = -1;
    run(QStringLiteral("xdotool"), arguments, &exitCode);
    return exitCode == 0;
}

/// Lets the X server's events reach the application for a while.
inline void settle(int milliseconds = 150)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

/// Another X client, on a connection of its own, holding a key combination on the root window.
class OtherClientGrab
{
public:
    OtherClientGrab(const char *keysymName, uint16_t modifiers)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_keycode = keycodeOf(keysymName);
        m_modifiers = modifiers;
        xcb_generic_error_t *error = xcb_request_check(m_connection,
            xcb_grab_key_checked(
                m_connection, 0, m_root, m_modifiers, m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        m_held = error == nullptr;
        std::free(error);
    }
    ~OtherClientGrab() { xcb_disconnect(m_connection); }
    OtherClientGrab(const OtherClientGrab &) = delete;
    OtherClientGrab &operator=(const OtherClientGrab &) = delete;

    bool held() const { return m_held; }

private:
    uint8_t keycodeOf(const char *keysymName)
    {
        // A lower-case letter's keysym is its character, in the first column of its key.
        const uint32_t wanted = uint32_t(keysymName[0]);
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto *reply = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr);
        uint8_t found = 0;
        if (reply) {
            const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
            for (int key = 0; key < count && !found; ++key)
                if (syms[key * reply->keysyms_per_keycode] == wanted)
                    found = uint8_t(setup->min_keycode + key);
            std::free(reply);
        }
        return found;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_keycode = 0;
    uint16_t m_modifiers = 0;
    bool m_held = false;
};

/// A shortcut component over a settings file of the test's own, on the test services' X server.
class ShortcutFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!servicesRunning() || QGuiApplication::platformName() != u"xcb")
            GTEST_SKIP() << "needs the X server of scripts/test-services";
        // Every test starts with the locks off.
        xdotool({ QStringLiteral("keyup"), QStringLiteral("ctrl"), QStringLiteral("alt"), QStringLiteral("v") });
    }

    QString settingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

    QTemporaryDir m_dir;
};

} // namespace velmora::test
