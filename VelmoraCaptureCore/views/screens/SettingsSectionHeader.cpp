/*
 * A single-line, caption-sized label in the tertiary tone, with a fixed object name, used as a
 * settings section heading.
 */
#include "VelmoraCaptureCore/views/screens/SettingsSectionHeader.h"

namespace velmora {

SettingsSectionHeader::SettingsSectionHeader(const QString &title, QWidget *parent)
    : CaptureLabel(title, TextStyle::Font::caption, Layout::singleLine, parent)
{
    setObjectName(QStringLiteral("sectionHeader"));
    setTone(TextStyle::Tone::tertiary);
}

} // namespace velmora
