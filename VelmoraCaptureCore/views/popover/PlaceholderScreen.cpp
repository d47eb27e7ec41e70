/*
 * Builds a widget that shows only its given name, as wrapping secondary-toned callout text in a
 * column without margins, and uses the same name as its accessible name.
 */
#include "VelmoraCaptureCore/views/popover/PlaceholderScreen.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

#include <QVBoxLayout>

namespace velmora {

PlaceholderScreen::PlaceholderScreen(const QString &name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholder"));
    setAccessibleName(name);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *label = new CaptureLabel(name, TextStyle::Font::callout, CaptureLabel::Layout::wrapping);
    label->setTone(TextStyle::Tone::secondary);
    column->addWidget(label);
}

} // namespace velmora
