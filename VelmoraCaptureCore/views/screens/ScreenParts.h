#pragma once

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/screens/ScreenSymbol.h"

#include <QBoxLayout>

namespace velmora::screens {

/// How far rows reach beyond the column with their hover highlight; the rest of a screen keeps inside.
inline constexpr int rowReach = 6;
/// The space above and below a row's content.
inline constexpr int rowPadding = 6;

QVBoxLayout *column(int spacing, QWidget *owner = nullptr);
QHBoxLayout *line(int spacing);

CaptureLabel *label(const QString &objectName, const QString &text, TextStyle::Font font,
    CaptureLabel::Layout layout = CaptureLabel::Layout::singleLine);
CaptureLabel *secondaryLabel(const QString &objectName, const QString &text, TextStyle::Font font,
    CaptureLabel::Layout layout = CaptureLabel::Layout::singleLine);
/// An inline text link in the link style.
CaptureButton *link(const QString &objectName, const QString &text, TextStyle::Font font,
    CapturePalette::Color tint = CapturePalette::Color::none, const QString &toolTip = {});
/// Widens a link to the exact width of its text: the kit's button measures its text in whole pixels and
/// cuts a text whose true width is a fraction wider. Call after each change of text or font.
void fitLink(CaptureButton *link);
/// The "|" between two links.
CaptureLabel *linkSeparator(const QString &objectName, TextStyle::Font font);

Symbol::Name symbolName(ScreenSymbol symbol);

} // namespace velmora::screens
