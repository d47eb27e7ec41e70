/*
 * Grabs one key combination on every X root window through Qt's xcb connection and turns the
 * server's key events into one released signal per press. grab() turns the Qt key into a keysym
 * with keysymFor, finds a key typing it in a KeyboardMap, and grabs it with the wanted modifiers
 * plus each lock variant. ungrab() undoes exactly the grabs recorded in m_roots, m_keycode,
 * m_modifiers and m_variants. nativeEventFilter follows that keycode, using m_down and
 * m_pendingRelease to tell an auto-repeat's release from a real one, and finishRelease posts
 * released() through the event loop.
 */
#include "Platform/GlobalShortcut.h"

#include "Platform/XcbConnection.h"

#include <QChar>
#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <xcb/xcb.h>

namespace velmora {

namespace {

constexpr uint16_t shiftMask = XCB_MOD_MASK_SHIFT;
constexpr uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr uint16_t controlMask = XCB_MOD_MASK_CONTROL;
constexpr uint16_t altMask = XCB_MOD_MASK_1;
constexpr uint16_t superMask = XCB_MOD_MASK_4;
// The modifiers a combination is made of; CapsLock, NumLock and the rest never decide a match.
constexpr uint16_t relevantMask = shiftMask | controlMask | altMask | superMask;
constexpr uint32_t numLockKeysym = 0xff7f;

template<typename T> using Reply = XcbConnection::Reply<T>;

/// The X keysym a Qt key types, 0 for keys without one.
uint32_t keysymFor(Qt::Key key)
{
    const int code = int(key);
    // Qt names letters by their upper-case code and the keysym is the lower-case one, so Key_Q
    // (0x51) gives 'q' (0x71); other printable characters keep their code.
    if (code >= 0x20 && code <= 0x7e)
        return (code >= 'A' && code <= 'Z') ? uint32_t(code - 'A' + 'a') : uint32_t(code);
    if (code >= 0xa0 && code <= 0xff)
        return QChar(char16_t(code)).toLower().unicode();
    // Function keys are consecutive from F1, so Key_F3 gives 0xffbe + 2 = 0xffc0.
    if (code >= Qt::Key_F1 && code <= Qt::Key_F35)
        return 0xffbe + uint32_t(code - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    // 0 makes grab() answer unavailable.
    default:
        return 0;
    }
}

uint16_t modifierMaskFor(Qt::KeyboardModifiers modifiers)
{
    // Only Shift, Control, Alt and Meta count; other Qt modifiers such as Keypad are dropped, so a
    // combination carrying them grabs as if they were absent.
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= shiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= controlMask;
    if (modifiers & Qt::AltModifier)
        mask |= altMask;
    if (modifiers & Qt::MetaModifier)
        mask |= superMask;
    return mask;
}

// One snapshot of the server's keycode-to-keysym table, fetched once per grab: perKeycode keysyms
// for each key from minKeycode up.
struct KeyboardMap
{
    xcb_keycode_t minKeycode = 0;
    int perKeycode = 0;
    Reply<xcb_get_keyboard_mapping_reply_t> reply;

    explicit KeyboardMap(xcb_connection_t *connection)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        minKeycode = setup->min_keycode;
        // The whole keycode range is asked for in one request; a failed reply leaves perKeycode 0,
        // and every lookup then answers 0.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        reply.reset(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)), nullptr));
        if (reply)
            perKeycode = reply->keysyms_per_keycode;
    }

    uint32_t keysym(xcb_keycode_t keycode, int column) const
    {
        if (!reply || keycode < minKeycode || column >= perKeycode)
            return 0;
        const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        // Rows of perKeycode keysyms: with minKeycode 8 and 4 columns, keycode 10 column 1 is at
        // (10 - 8) * 4 + 1 = 9; an index past the reply answers 0.
        const int index = (keycode - minKeycode) * perKeycode + column;
        return index < length ? xcb_get_keyboard_mapping_keysyms(reply.get())[index] : 0;
    }

    /// The key that types keysym, unshifted first; 0 when none does.
    xcb_keycode_t keycodeFor(uint32_t wanted) const
    {
        if (!reply || perKeycode == 0)
            return 0;
        const int keys = xcb_get_keyboard_mapping_keysyms_length(reply.get()) / perKeycode;
        // Only the first two columns are searched, each across every key before the next, so a key
        // typing the keysym unshifted wins over one typing it shifted.
        for (int column = 0; column < std::min(perKeycode, 2); ++column)
            for (int key = 0; key < keys; ++key)
                if (keysym(xcb_keycode_t(minKeycode + key), column) == wanted)
                    return xcb_keycode_t(minKeycode + key);
        return 0;
    }
};

/// The modifier bit NumLock sets on this server, 0 when no modifier carries it.
bool keyIsDown(xcb_connection_t *connection, xcb_keycode_t keycode)
{
    // One round trip for the 256-bit key state; keycode 38 is bit 6 of byte 4. A failed reply
    // counts as up.
    Reply<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
    return reply && (reply->keys[keycode / 8] & (1u << (keycode % 8)));
}

/// Asks the server to send no release for a held key's repeats, to this client only; a server without
/// the keyboard extension keeps sending them, and the release handling below tells them apart.
void suppressRepeatReleases()
{
    // Set only once a display was found, so a call without an X11 display tries again on the next
    // successful grab; after that, grabs skip it.
    static bool done = false;
    if (done)
        return;
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (Display *display = x11 ? x11->display() : nullptr) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        done = true;
    }
}

// A hit among the keys of modifier index 4 answers 1 << 4 = 0x10; 0 when no modifier key types
// NumLock in its first column or the reply fails.
uint16_t numLockMask(xcb_connection_t *connection, const KeyboardMap &map)
{
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply)
        return 0;
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i) {
            // Each modifier has keycodes_per_modifier slots, one modifier after another; a 0 slot
            // is unused.
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            if (keycode != 0 && map.keysym(keycode, 0) == numLockKeysym)
                return uint16_t(1u << modifier);
        }
    return 0;
}

} // namespace

GlobalShortcut::GlobalShortcut(QObject *parent)
    : QObject(parent)
{
    // Requires a QCoreApplication already; the filter then sees every native event of the process
    // until destruction.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalShortcut::~GlobalShortcut()
{
    ungrab();
    // The application may already be gone when this is destroyed, so the filter is removed only
    // while one exists.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool GlobalShortcut::isAvailable()
{
    return XcbConnection::current() != nullptr;
}

GlobalShortcut::Registration GlobalShortcut::grab(QKeyCombination combination)
{
    // Releasing first means a failed grab never leaves an older combination grabbed.
    ungrab();
    xcb_connection_t *connection = XcbConnection::current();
    if (!connection)
        return m_registration = Registration::unavailable;
    const KeyboardMap map(connection);
    const uint32_t keysym = keysymFor(combination.key());
    const xcb_keycode_t keycode = keysym ? map.keycodeFor(keysym) : 0;
    // An unknown Qt key and a keysym no key types both end here, before anything is sent to the
    // server.
    if (keycode == 0)
        return m_registration = Registration::unavailable;

    const uint16_t modifiers = modifierMaskFor(combination.keyboardModifiers());
    const uint16_t numLock = numLockMask(connection, map);
    // The server matches modifier state exactly, so the combination is grabbed once per lock
    // state: bare and with CapsLock always, and with NumLock and NumLock plus CapsLock when
    // NumLock has a bit of its own.
    std::vector<uint16_t> variants { 0, lockMask };
    // A NumLock bit equal to Lock, or among the relevant bits, would repeat a variant or change
    // the combination itself.
    if (numLock != 0 && numLock != lockMask && !(numLock & relevantMask)) {
        variants.push_back(numLock);
        variants.push_back(numLock | lockMask);
    }

    std::vector<uint32_t> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it))
        roots.push_back(it.data->root);

    // All grabs are sent before any is checked, so the answers cost one round trip in all.
    std::vector<xcb_void_cookie_t> cookies;
    for (uint32_t root : roots)
        for (uint16_t variant : variants)
            cookies.push_back(xcb_grab_key_checked(
                connection, 0, root, uint16_t(modifiers | variant), keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (const xcb_void_cookie_t &cookie : cookies)
        if (Reply<xcb_generic_error_t> error { xcb_request_check(connection, cookie) })
            refused = true; // BadAccess: another client holds the combination

    // Recorded before the refusal is handled so that ungrab() knows which grabs to release.
    m_roots = std::move(roots);
    m_keycode = keycode;
    m_modifiers = modifiers;
    m_variants = std::move(variants);
    if (refused) {
        // Ungrabbing touches only our own grabs, so the variants that did succeed are released.
        ungrab();
        return m_registration = Registration::refused;
    }
    suppressRepeatReleases();
    return m_registration = Registration::registered;
}

void GlobalShortcut::ungrab()
{
    // Without a connection the requests are skipped, but the state below is still cleared.
    if (!m_roots.empty()) {
        if (xcb_connection_t *connection = XcbConnection::current()) {
            for (uint32_t root : m_roots)
                for (uint16_t variant : m_variants)
                    xcb_ungrab_key(connection, m_keycode, root, uint16_t(m_modifiers | variant));
            xcb_flush(connection);
        }
    }
    m_roots.clear();
    m_variants.clear();
    m_down = false;
    m_pendingRelease.reset();
    m_registration = Registration::none;
}

bool GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Every native event passes through here; each is handed on to Qt, since the filter always
    // answers false.
    if (m_registration != Registration::registered || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit of response_type marks an event sent by another client; masking it treats such
    // events like the server's.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout.
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    if (key->detail != m_keycode)
        return false;

    if (type == XCB_KEY_PRESS) {
        if (m_pendingRelease && key->time == *m_pendingRelease) {
            m_pendingRelease.reset(); // auto-repeat: the key is still held
            return false;
        }
        // A press with a different time means the pending release was real, so released() is
        // posted before this press is judged.
        if (m_pendingRelease)
            finishRelease(*m_pendingRelease);
        // CapsLock and NumLock are masked off; a press with other modifiers does not set m_down,
        // and its release is then ignored.
        if ((key->state & relevantMask) == m_modifiers)
            m_down = true;
        return false;
    }

    // A release: the modifiers may already be up, so only the key decides.
    if (!m_down)
        return false;
    // Kept so that finishRelease, now or at the next press, can match this release by its time.
    m_pendingRelease = key->time;
    // An auto-repeat is a release and a press with one time, generated together: when the key is down
    // again already, the next press of it tells a repeat (same time) from a new press.
    if (!isKeyDown(m_keycode))
        finishRelease(key->time);
    return false;
}

bool GlobalShortcut::isKeyDown(uint8_t keycode) const
{
    xcb_connection_t *connection = XcbConnection::current();
    // A missing connection counts as up, so the release finishes at once.
    return connection && keyIsDown(connection, keycode);
}

void GlobalShortcut::finishRelease(uint32_t time)
{
    // Only the release still pending with this time is finished; a stale call does nothing.
    if (!m_pendingRelease || *m_pendingRelease != time)
        return;
    m_pendingRelease.reset();
    m_down = false;
    // Outside the event filter, so that a handler may change or drop this grab.
    QMetaObject::invokeMethod(
        this, [this] { emit released(); }, Qt::QueuedConnection);
}

} // namespace velmora
