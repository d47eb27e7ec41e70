/*
 * Keeps named global shortcuts. Each combination lives in the settings file as portable text, and
 * each name that has handlers gets a GlobalShortcut grab. onKeyUp adds a handler and makes the
 * grab the first time. setShortcut stores the new text, grabs again from what was stored, and
 * emits shortcutChanged. Every read goes back to the file through shortcut(), so the grab, the
 * display text and the setup status all follow what the next launch will read.
 */
#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"

#include "Platform/SettingsFile.h"

#include <QKeySequence>

namespace velmora {

namespace {

QString keyFor(const QString &name)
{
    // For example, "toggleVisit" gives the key "KeyboardShortcuts/toggleVisit".
    return KeyboardShortcuts::settingsGroup + u'/' + name;
}

bool isModifierKey(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    // A press Qt cannot name is refused in the same way as a lone modifier.
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

KeyboardShortcuts::KeyboardShortcuts(QString settingsFile, QObject *parent)
    : QObject(parent)
    , m_settingsFile(std::move(settingsFile))
{
}

KeyboardShortcuts::~KeyboardShortcuts() = default;

KeyboardShortcuts &KeyboardShortcuts::shared()
{
    // Never deleted, so its grabs and handlers stay in place for the life of the process.
    static KeyboardShortcuts *instance = new KeyboardShortcuts(); // lives as long as the process
    return *instance;
}

void KeyboardShortcuts::onKeyUp(const QString &name, std::function<void()> handler)
{
    Entry &entry = m_entries[name];
    entry.handlers.push_back(std::move(handler));
    // Registration happens while no grab exists. When nothing was stored, the grab stays null and
    // a later onKeyUp tries again.
    if (!entry.grab)
        registerWithSystem(name, entry);
}

std::optional<QKeyCombination> KeyboardShortcuts::shortcut(const QString &name) const
{
    // From the file itself, which is what the next launch reads too.
    const QString text = SettingsFile::storedValue(m_settingsFile, keyFor(name)).value_or(QString());
    if (text.isEmpty())
        return std::nullopt;
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Multi-key sequences such as "Ctrl+A, B" and unnamed keys read the same as nothing stored.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == 0)
        return std::nullopt;
    return sequence[0];
}

QString KeyboardShortcuts::displayText(const QString &name) const
{
    const auto combination = shortcut(name);
    return combination ? QKeySequence(*combination).toString(QKeySequence::NativeText) : QString();
}

bool KeyboardShortcuts::isRegistered(const QString &name) const
{
    const auto it = m_entries.find(name);
    // A grab exists only when a combination was stored at registration; the grab's own state then
    // decides.
    return it != m_entries.end() && it->second.grab
        && it->second.grab->registration() == GlobalShortcut::Registration::registered;
}

SetupStatus KeyboardShortcuts::setupStatus(const QString &name) const
{
    if (!shortcut(name))
        return SetupStatus::pending;
    return isRegistered(name) ? SetupStatus::satisfied : SetupStatus::waiting;
}

std::optional<QKeyCombination> KeyboardShortcuts::recordable(QKeyCombination pressed)
{
    const Qt::Key key = pressed.key();
    if (isModifierKey(key) || key == 0)
        return std::nullopt;
    const Qt::KeyboardModifiers modifiers
        = pressed.keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    // For example, F5 alone is recordable, but Shift+V is not, since Shift is not among the
    // required modifiers.
    if (!functionKey && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    const QKeyCombination combination(modifiers, key);
    // Only what survives the stored text can be recorded.
    const QKeySequence sequence
        = QKeySequence::fromString(QKeySequence(combination).toString(QKeySequence::PortableText));
    // Round trip through portable text: a combination whose text parses back to something else is
    // refused, so whatever is stored reads back as the same key.
    if (sequence.count() != 1 || sequence[0] != combination)
        return std::nullopt;
    return combination;
}

void KeyboardShortcuts::setShortcut(const QString &name, std::optional<QKeyCombination> combination)
{
    // A settings file that cannot take it keeps the shortcut it had, which is what is read back below.
    SettingsFile::storeValue(m_settingsFile, keyFor(name),
        combination ? std::optional(QKeySequence(*combination).toString(QKeySequence::PortableText)) : std::nullopt);
    const auto it = m_entries.find(name);
    // Grabbed again only when something listens; without a handler, the grab waits for the next
    // onKeyUp.
    if (it != m_entries.end() && !it->second.handlers.empty())
        registerWithSystem(name, it->second);
    emit shortcutChanged(name);
}

void KeyboardShortcuts::registerWithSystem(const QString &name, Entry &entry)
{
    // The old grab is dropped first, so a forgotten or unreadable combination leaves no grab
    // behind.
    entry.grab.reset();
    const auto combination = shortcut(name);
    if (!combination)
        return;
    entry.grab = std::make_unique<GlobalShortcut>();
    // A name's handlers are looked up at each release, so handlers added later are called too.
    connect(entry.grab.get(), &GlobalShortcut::released, this, [this, name] {
        const auto it = m_entries.find(name);
        if (it == m_entries.end())
            return;
        // Copied so that a handler adding another handler cannot invalidate this loop.
        const auto handlers = it->second.handlers; // a handler may add another
        for (const auto &handler : handlers)
            handler();
    });
    // Grabbed only after the connection exists, so no release arrives before it is handled.
    entry.grab->grab(*combination);
}

} // namespace velmora

#include "moc_KeyboardShortcuts.cpp"
