#pragma once

class QAbstractButton;
class QKeyEvent;

namespace velmora {

/// Return and Enter press a focused button, as Space already does; Qt's own buttons leave them to a
/// dialog's default button, which these windows do not have.
class ButtonKeys
{
public:
    ButtonKeys() = delete;

    /// Clicks button when event is an unmodified Return or Enter; answers whether it did.
    static bool pressOnReturn(QAbstractButton &button, QKeyEvent *event);
};

} // namespace velmora
