/*
 * Lets a focused button be clicked with Return or Enter; a button's keyPressEvent calls it before
 * Qt's own handling.
 */
#include "VelmoraCaptureCore/views/kit/ButtonKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace velmora {

bool ButtonKeys::pressOnReturn(QAbstractButton &button, QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad modifier is masked out so numpad Enter counts; Shift+Return and the like are left
    // to the caller.
    if (!returnKey || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    event->accept();
    // The event is accepted even when the button is disabled or the key auto-repeats, so holding
    // the key clicks once.
    if (button.isEnabled() && !event->isAutoRepeat())
        button.click();
    return true;
}

} // namespace velmora
