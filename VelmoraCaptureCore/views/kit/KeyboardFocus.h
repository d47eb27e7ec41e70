#pragma once

class QWidget;

namespace velmora {

/// How the keyboard focus moves in these windows. Tab follows the layouts, so the controls are visited
/// in the order they are seen, top to bottom and along each row, however late a control was made;
/// Qt's own order is the order of making. A focus the program moves never takes the keyboard from
/// an open popup of another window.
class KeyboardFocus
{
public:
    KeyboardFocus() = delete;

    /// Gives the focus to the next (or previous) control under scope after the focused one, round at
    /// the ends; answers whether there was one. A focused control that has just been hidden or
    /// disabled still counts for its place.
    static bool step(QWidget &scope, bool next);
    /// Gives target the focus. While a popup of another window holds the keyboard, target takes it
    /// when its own window has the keyboard again instead: a focus given now would leave the field
    /// that is being typed in without its ring.
    static void place(QWidget &target);
    /// Whether the focus of part's window is in part: a part that gives way to another (a control to
    /// its confirmation, and back) hands the focus on to what takes its place when it held it.
    static bool isIn(const QWidget &part);
};

} // namespace velmora
