/*
 * A link-style button in the caption font, sized to its title, whose click runs the given action;
 * an empty std::function is never called.
 */
#include "VelmoraCaptureCore/views/screens/SettingsAction.h"

#include "VelmoraCaptureCore/views/screens/ScreenParts.h"

namespace velmora {

SettingsAction::SettingsAction(const QString &title, std::function<void()> action, QWidget *parent)
    : CaptureButton(Style::link, title, parent)
{
    setTextStyle(TextStyle::Font::caption);
    setAccessibleName(title);
    screens::fitLink(this);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

} // namespace velmora
