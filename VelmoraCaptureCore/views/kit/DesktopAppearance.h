#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QObject>
#include <QPalette>

#include <optional>

namespace velmora {

/// Follows the desktop's light or dark preference as the settings portal reports it
/// ("org.freedesktop.appearance" "color-scheme"), for desktops whose preference does not reach the
/// application's palette by itself: when the preference and the desktop's own palette (the one Qt
/// starts with) disagree, the application takes the kit's palette of the preferred appearance. No
/// preference, or a preference the desktop's palette fits, gives the desktop's palette, at launch and
/// when the preference changes while running; no portal leaves the palette alone. While it follows,
/// every widget is told of a change of the application's palette or font, not only the windows. GUI
/// thread only.
class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    /// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
    enum class Scheme : uint { noPreference = 0, preferDark = 1, preferLight = 2 };

    /// Starts following the portal; later calls return the same follower.
    static DesktopAppearance &follow();

    /// The kit's appearance to take over the desktop's palette of appearance desktop, or none when the
    /// desktop's palette fits or nothing is preferred.
    static std::optional<CapturePalette::Appearance> wanted(uint scheme, CapturePalette::Appearance desktop);
    /// The kit's application palette for appearance.
    static QPalette palette(CapturePalette::Appearance appearance);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DesktopAppearance();
    void apply(uint scheme);

    std::optional<uint> m_scheme;
    /// Whether the kit's palette is over the desktop's.
    bool m_replaced = false;
};

} // namespace velmora
