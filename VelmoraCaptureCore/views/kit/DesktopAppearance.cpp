#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"

#include "VelmoraCaptureCore/views/kit/PortalSetting.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QWidget>

namespace velmora {

namespace {

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

} // namespace

DesktopAppearance &DesktopAppearance::follow()
{
    static auto *appearance = new DesktopAppearance;
    return *appearance;
}

DesktopAppearance::DesktopAppearance()
{
    qApp->installEventFilter(this);
    auto *setting = new PortalSetting(appearanceGroup, schemeKey, this);
    connect(setting, &PortalSetting::valueChanged, this, [this](const QVariant &value) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        if (ok)
            apply(scheme);
    });
}

std::optional<CapturePalette::Appearance> DesktopAppearance::wanted(uint scheme, CapturePalette::Appearance desktop)
{
    std::optional<CapturePalette::Appearance> preferred;
    if (scheme == uint(Scheme::preferDark))
        preferred = CapturePalette::Appearance::dark;
    else if (scheme == uint(Scheme::preferLight))
        preferred = CapturePalette::Appearance::light;
    if (!preferred || *preferred == desktop)
        return std::nullopt;
    return preferred;
}

QPalette DesktopAppearance::palette(CapturePalette::Appearance appearance)
{
    const bool dark = appearance == CapturePalette::Appearance::dark;
    const QColor window = dark ? QColor(0x2B, 0x2B, 0x2E) : QColor(0xF4, 0xF4, 0xF6);
    const QColor text = dark ? QColor(0xF2, 0xF2, 0xF7) : QColor(0x1D, 0x1D, 0x1F);
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, dark ? QColor(0x1E, 0x1E, 0x20) : QColor(Qt::white));
    palette.setColor(QPalette::AlternateBase, dark ? QColor(0x33, 0x33, 0x36) : QColor(0xEC, 0xEC, 0xEF));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, dark ? QColor(0x3A, 0x3A, 0x3D) : QColor(0xE6, 0xE6, 0xEA));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(0x8E, 0x8E, 0x93) : QColor(0x6E, 0x6E, 0x73));
    // Selected text is white, which the lighter dark accent would not carry.
    palette.setColor(QPalette::Highlight, CapturePalette::buttonFill(appearance));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(
        QPalette::Disabled, QPalette::WindowText, dark ? QColor(0x7C, 0x7C, 0x80) : QColor(0x9A, 0x9A, 0x9E));
    palette.setColor(
        QPalette::Disabled, QPalette::ButtonText, dark ? QColor(0x7C, 0x7C, 0x80) : QColor(0x9A, 0x9A, 0x9E));
    return palette;
}

bool DesktopAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // Qt tells only the windows, which pass a palette on only to children that have none of their own;
    // the kit's labels keep their own palettes and draw symbols in the scheme's colours.
    if (watched == qApp
        && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange)) {
        QEvent forwarded(event->type());
        for (QWidget *widget : QApplication::allWidgets()) {
            if (!widget->isWindow())
                QCoreApplication::sendEvent(widget, &forwarded);
        }
    }
    return false;
}

void DesktopAppearance::apply(uint scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    // Decided against the desktop's palette, never the kit's, so that a change while running gives what
    // a launch with the new preference gives. An empty palette gives Qt's own back, from the platform
    // theme and the style.
    if (m_replaced) {
        QApplication::setPalette(QPalette());
        m_replaced = false;
    }
    if (const auto appearance = wanted(scheme, CapturePalette::appearance(QApplication::palette()))) {
        QApplication::setPalette(palette(*appearance));
        m_replaced = true;
    }
}

} // namespace velmora
