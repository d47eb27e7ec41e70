#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QObject>
#include <QPalette>

#include <optional>

namespace velmora {

/// Follows the desktop's light or dark preference as the settings portal reports it
/// ("org.freedesktop.appearance" "color-scheme"), for desktops whose preference does not reach the
/// application's palette by itself: when the preference and the palette disagree, the application
/// takes the kit's palette of the preferred appearance. No preference, or no portal, leaves the palette
/// alone. While it follows, every widget is told of a change of the application's palette or font, not
/// only the windows. GUI thread only.
class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    /// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
    enum class Scheme : uint { noPreference = 0, preferDark = 1, preferLight = 2 };

    /// Starts following the portal; later calls return the same follower.
    static DesktopAppearance &follow();

    /// The appearance to switch to, or none when current already fits or nothing is preferred.
    static std::optional<CapturePalette::Appearance> wanted(uint scheme, CapturePalette::Appearance current);
    /// The kit's application palette for appearance.
    static QPalette palette(CapturePalette::Appearance appearance);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DesktopAppearance();
    void apply(uint scheme);
};

} // namespace velmora
