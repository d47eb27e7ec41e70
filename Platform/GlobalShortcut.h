#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeyCombination>
#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

/// One key combination grabbed on the X11 root window, so that its release reaches us whichever
/// application has the focus. Works through Qt's X11 native interface: a session without an X11
/// connection (pure Wayland, the offscreen platform) can grab nothing. GUI thread only.
class GlobalShortcut final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    enum class Registration {
        none, ///< nothing asked for
        registered, ///< the combination and its CapsLock/NumLock variants are ours
        refused, ///< the server refused the grab: another application holds the combination
        unavailable, ///< no X11 connection, or no key on this keyboard types the combination
    };

    explicit GlobalShortcut(QObject *parent = nullptr);
    /// Releases the grab.
    ~GlobalShortcut() override;
    GlobalShortcut(const GlobalShortcut &) = delete;
    GlobalShortcut &operator=(const GlobalShortcut &) = delete;

    /// Whether this session talks to an X server through Qt.
    static bool isAvailable();

    /// Releases any earlier grab, then grabs combination on every screen's root window. A refusal of
    /// any variant leaves nothing grabbed. Waits for the server's answer (one round trip).
    Registration grab(QKeyCombination combination);
    void ungrab();
    Registration registration() const { return m_registration; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    /// The grabbed key went up (once per press, however long it was held).
    void released();

private:
    bool isKeyDown(uint8_t keycode) const;
    void finishRelease(uint32_t time);

    Registration m_registration = Registration::none;
    std::vector<uint32_t> m_roots;
    uint8_t m_keycode = 0;
    uint16_t m_modifiers = 0;
    std::vector<uint16_t> m_variants;
    bool m_down = false;
    /// The time of a release seen while the key was already down again: a repeat when the next press
    /// has the same time.
    std::optional<uint32_t> m_pendingRelease;
};

} // namespace velmora
