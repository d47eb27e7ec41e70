#include "VelmoraCaptureCore/views/screens/SettingsAction.h"

namespace velmora {

SettingsAction::SettingsAction(const QString &title, std::function<void()> action, QWidget *parent)
    : CaptureButton(Style::link, title, parent)
{
    setTextStyle(TextStyle::Font::caption);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

} // namespace velmora
