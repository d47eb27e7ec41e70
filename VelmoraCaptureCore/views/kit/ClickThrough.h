#pragma once

class QMouseEvent;
class QWidget;

namespace velmora {

/// A click that closes a popup is also the user's click on what they see under the pointer. Qt hands
/// it on only on platforms that ask for it, and not on X11: a click into another window of the
/// application would only close the popup, and the keys typed next would go to the field focused
/// before. This hands a left click whose press closed a popup on to the application's window under the
/// pointer, so that it takes the focus and clicks as a click of its own would; where the desktop shows
/// another program's window at that point, nothing of ours is clicked.
class ClickThrough
{
public:
    ClickThrough() = delete;

    /// Takes over Qt's own handing on for popup (which must then call handOn): one press is never
    /// delivered twice. Does nothing where the pointer's window cannot be told (Wayland), so that Qt
    /// keeps its own way there.
    static void takeOver(QWidget &popup);
    /// Delivers the click whose press has just closed popup to the window of the application under the
    /// pointer; answers whether one took it.
    static bool handOn(const QWidget &popup, const QMouseEvent &press);
};

} // namespace velmora
