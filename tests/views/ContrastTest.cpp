/*
 * Checks the kit's colours, sizes, links and icons against legibility rules. Colours are
 * composited over their opaque background with over() and measured by the sRGB relative-luminance
 * contrast ratio, so translucent tones are judged as they appear. The threshold is 4.5:1 for text,
 * and 3:1 for control edges, focus rings and tray icon pixels. Each colour check runs under both
 * the light and the dark palette from DesktopAppearance. Symbol and tray icon files are drawn into
 * small images and their pixels counted.
 */
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/ControlEdge.h"
#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"
#include "VelmoraCaptureCore/views/popover/MenuBarIcon.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora;

namespace {

using Appearance = CapturePalette::Appearance;

// Turns one gamma-encoded sRGB component in 0–1 into linear light. Values up to 0.04045 are
// divided by 12.92; above that the power curve applies, e.g. 0.5 → (0.555/1.055)^2.4 ≈ 0.214.
double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

/// Relative luminance of an opaque sRGB colour.
double luminance(const QColor &color)
{
    // Weights the linear channels green-heaviest; the weights sum to 1, so white gives 1 and black
    // gives 0. Alpha is ignored, hence callers composite with over() first.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Ratio of the lighter to the darker luminance, each plus 0.05, so argument order doesn't
    // matter. It ranges from 1 for equal colours to 21 for white on black: 1.05 / 0.05.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// color drawn over an opaque background.
QColor over(const QColor &color, const QColor &background)
{
    // Blends each channel by color's alpha: e.g. black at alpha 0.07 over white gives 0·0.07 +
    // 1·0.93 = 0.93 per channel. The result is opaque, since fromRgbF without alpha means 1.
    const double alpha = color.alphaF();
    const auto mix = [&](double front, double back) { return front * alpha + back * (1 - alpha); };
    return QColor::fromRgbF(float(mix(color.redF(), background.redF())),
        float(mix(color.greenF(), background.greenF())), float(mix(color.blueF(), background.blueF())));
}

// Names the appearance for failure messages.
const char *name(Appearance appearance)
{
    return appearance == Appearance::dark ? "dark" : "light";
}

// Text pairs must reach 4.5:1 and the unticked check box edge 3:1. Each plain text tone, link and
// palette colour is tested on the window and on a hovered row, plus the fixed button and field
// pairs.
TEST(ContrastTest, EveryTextToneIsLegibleOnItsBackground)
{
    constexpr double text = 4.5;
    constexpr double control = 3.0;
    using Color = CapturePalette::Color;
    using Style = CaptureButton::Style;
    for (const auto appearance : { Appearance::light, Appearance::dark }) {
        const QPalette palette = DesktopAppearance::palette(appearance);
        const QColor window = palette.color(QPalette::Window);
        // The row hover colour is translucent, so it is composited over the window to give the
        // opaque background a hovered row shows.
        const QColor hoveredRow = over(CapturePalette::rowHover(appearance), window);
        // A secondary button's fill is the quaternary text tone laid over the window.
        const QColor secondaryButton = over(TextStyle::tone(TextStyle::Tone::quaternary, palette), window);
        struct Pair
        {
            const char *what;
            QColor foreground;
            QColor background;
            double least;
        };
        std::vector<Pair> pairs {
            { "white label on the primary button", CaptureButton::textColor(Style::primary, Color::none, palette),
                CapturePalette::buttonFill(appearance), text },
            { "label on a secondary button", CaptureButton::textColor(Style::secondary, Color::none, palette),
                secondaryButton, text },
            { "red label on a secondary button", CaptureButton::textColor(Style::secondary, Color::red, palette),
                secondaryButton, text },
            { "placeholder in a field", palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base), text },
            { "selected text", palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight), text },
            { "text in a field", palette.color(QPalette::Text), palette.color(QPalette::Base), text },
        };
        // Every entry here is checked twice below: on the plain window and on a hovered row.
        const std::pair<const char *, QColor> foregrounds[] = {
            { "primary text", TextStyle::tone(TextStyle::Tone::primary, palette) },
            { "secondary text", TextStyle::tone(TextStyle::Tone::secondary, palette) },
            { "tertiary text", TextStyle::tone(TextStyle::Tone::tertiary, palette) },
            { "link", CaptureButton::textColor(Style::link, Color::none, palette) },
            { "red link", CaptureButton::textColor(Style::link, Color::red, palette) },
            { "indigo", CapturePalette::color(Color::indigo, appearance) },
            { "accent", CapturePalette::color(Color::accent, appearance) },
            { "green", CapturePalette::color(Color::green, appearance) },
            { "amber", CapturePalette::color(Color::amber, appearance) },
            { "red", CapturePalette::color(Color::red, appearance) },
        };
        for (const auto &[what, color] : foregrounds) {
            pairs.push_back({ what, color, window, text });
            pairs.push_back({ what, color, hoveredRow, text });
        }
        pairs.push_back({ "unticked check box edge", CapturePalette::controlOutline(appearance), window, control });
        for (const auto &pair : pairs) {
            // Foregrounds may be translucent (text tones carry alpha), so the colour actually seen
            // is computed before measuring.
            const QColor shown = over(pair.foreground, pair.background);
            EXPECT_GE(contrast(shown, pair.background), pair.least)
                << name(appearance) << ": " << pair.what << " " << qPrintable(shown.name()) << " on "
                << qPrintable(pair.background.name());
        }
    }
}

// The primary and secondary button boundaries and the shared control edge must each reach 3:1 on
// the window, after compositing. Link and row buttons must have no boundary, signalled by an
// invalid colour.
TEST(ContrastTest, EveryControlsEdgeStandsOutFromTheWindow)
{
    using Style = CaptureButton::Style;
    for (const auto appearance : { Appearance::light, Appearance::dark }) {
        const QPalette palette = DesktopAppearance::palette(appearance);
        const QColor window = palette.color(QPalette::Window);
        const std::pair<const char *, QColor> edges[] = {
            { "primary button", CaptureButton::boundaryColor(Style::primary, palette) },
            { "secondary button", CaptureButton::boundaryColor(Style::secondary, palette) },
            { "text field, push button and shortcut recorder", ControlEdge::color(palette) },
        };
        for (const auto &[what, color] : edges) {
            // An invalid colour would make the contrast below meaningless, so the check stops here
            // for that appearance.
            ASSERT_TRUE(color.isValid()) << what;
            const QColor shown = over(color, window);
            EXPECT_GE(contrast(shown, window), 3.0) << name(appearance) << ": " << what << " "
                                                    << qPrintable(shown.name()) << " on " << qPrintable(window.name());
        }
        EXPECT_FALSE(CaptureButton::boundaryColor(Style::link, palette).isValid());
        EXPECT_FALSE(CaptureButton::boundaryColor(Style::row, palette).isValid());
    }
}

// The focus ring replaces a control's edge and fill, so it needs 3:1 against each of them and
// against the surrounding window. The ring colour is used as is, without compositing.
TEST(ContrastTest, TheFocusRingStandsOutFromTheEdgeAndFillItTakesThePlaceOf)
{
    for (const auto appearance : { Appearance::light, Appearance::dark }) {
        const QPalette palette = DesktopAppearance::palette(appearance);
        const QColor ring = FocusRing::color(palette);
        const QColor window = palette.color(QPalette::Window);
        // A focused field or secondary button shows the ring where its edge and the fill inside it were.
        const std::pair<const char *, QColor> replaced[] = {
            { "the window around a control", window },
            { "a field's or secondary button's edge", ControlEdge::color(palette) },
            { "a field's fill", palette.color(QPalette::Base) },
            { "a secondary button's fill", over(TextStyle::tone(TextStyle::Tone::quaternary, palette), window) },
        };
        for (const auto &[what, color] : replaced)
            EXPECT_GE(contrast(ring, color), 3.0) << name(appearance) << ": ring " << qPrintable(ring.name()) << " on "
                                                  << what << " " << qPrintable(color.name());
    }
}

// For base sizes 7, 9, 10 and 13 points, callout, caption and caption2 never exceed the base. They
// never fall below the smaller of the base and 8 points. When the desktop's smallest readable font
// is below its general font, they also never fall below the smaller of the base and that small
// size.
TEST(TextStyleTest, CaptionsAreNeverSmallerThanTheDesktopsSmallFont)
{
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    for (const double points : { 7.0, 9.0, 10.0, 13.0 }) {
        QFont base;
        base.setPointSizeF(points);
        for (const auto style : { TextStyle::Font::callout, TextStyle::Font::caption, TextStyle::Font::caption2 }) {
            const double size = TextStyle::font(style, base).pointSizeF();
            // About 11 pixels at 96 dots per inch, and the desktop's own small size where it has one.
            EXPECT_GE(size, std::min(points, 8.0)) << points << " " << int(style);
            // A small font no smaller than the general one would say nothing about a separate
            // small size, so that bound is applied only otherwise.
            if (small.pointSizeF() < general.pointSizeF()) {
                EXPECT_GE(size, std::min(points, small.pointSizeF())) << points << " " << int(style);
            }
            // Styles only shrink text; e.g. a 7-point base keeps every caption at 7 points or
            // less.
            EXPECT_LE(size, points);
        }
    }
}

// Every link-style CaptureButton is underlined with a pointing-hand cursor, whether tinted, given
// a caption style or given its own font. Links report a "link" tone, or "red" when tinted. The
// untinted link colour equals the secondary text tone. A secondary button is not underlined and
// reports "primary".
TEST(LinkLookTest, EveryLinkIsUnderlinedInTheLinkToneWithThePointingHand)
{
    const QPalette palette = QApplication::palette();
    CaptureButton plain(CaptureButton::Style::link, QStringLiteral("open settings"));
    CaptureButton destructive(CaptureButton::Style::link, QStringLiteral("delete"));
    destructive.setTint(CapturePalette::Color::red);
    CaptureButton caption(CaptureButton::Style::link, QStringLiteral("Open"));
    caption.setTextStyle(TextStyle::Font::caption);
    // A view's own font (a monospaced shortcut) keeps the underline.
    CaptureButton shortcut(CaptureButton::Style::link, QStringLiteral("Ctrl+Alt+R"));
    shortcut.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (CaptureButton *link : { &plain, &destructive, &caption, &shortcut }) {
        EXPECT_TRUE(link->font().underline()) << qPrintable(link->text());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << qPrintable(link->text());
    }
    EXPECT_EQ(plain.property("tone").toString(), "link");
    EXPECT_EQ(caption.property("tone").toString(), "link");
    EXPECT_EQ(destructive.property("tone").toString(), "red");
    // The untinted link colour is the same as secondary text, so it is covered by the secondary
    // text contrast check above.
    EXPECT_EQ(CaptureButton::textColor(CaptureButton::Style::link, CapturePalette::Color::none, palette),
        TextStyle::tone(TextStyle::Tone::secondary, palette));

    CaptureButton button(CaptureButton::Style::secondary, QStringLiteral("Retry Now"));
    EXPECT_FALSE(button.font().underline());
    EXPECT_EQ(button.property("tone").toString(), "primary");
}

// Every Symbol::Name from 0 through wrench must have an existing fallback file. Drawn at 16×16,
// each must ink more than 12 pixels and fewer than 192, three quarters of 256, so it is neither
// blank nor a filled square.
TEST(SymbolTest, EverySymbolHasADrawingOfItsOwn)
{
    // Walks the enumerator values 0 through wrench; a name placed after wrench would not be
    // checked.
    for (int index = 0; index <= int(Symbol::Name::wrench); ++index) {
        const auto symbol = Symbol::Name(index);
        const QString path = Symbol::fallbackPath(symbol);
        ASSERT_TRUE(QFile::exists(path)) << qPrintable(path);
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QIcon(path).paint(&painter, image.rect());
        }
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        // Something, but not a filled square.
        EXPECT_GT(inked, 12) << qPrintable(path);
        EXPECT_LT(inked, 16 * 16 * 3 / 4) << qPrintable(path);
    }
}

// Each tray icon state, drawn at 22×22 on four opaque panels, needs at least 60 of its 484 pixels
// at 3:1 or more against that panel.
TEST(TrayIconTest, EveryIconStandsOutOnLightAndDarkPanels)
{
    // Panels as desktops paint them: white, light grey, dark grey, black.
    const QColor panels[]
        = { QColor(0xFF, 0xFF, 0xFF), QColor(0xE8, 0xE8, 0xEA), QColor(0x30, 0x30, 0x34), QColor(0x00, 0x00, 0x00) };
    for (const auto icon : { MenuBarIcon::idle, MenuBarIcon::recording, MenuBarIcon::attention }) {
        for (const QColor &panel : panels) {
            constexpr int size = 22;
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            // The image is filled with the opaque panel first, so each pixel read back is the icon
            // already composited onto it.
            image.fill(panel);
            {
                QPainter painter(&image);
                QIcon(menuBarIconFallbackPath(icon)).paint(&painter, image.rect());
            }
            // The microphone's shape must show: a good share of its pixels at 3:1 against the panel.
            int standing = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    standing += contrast(QColor(image.pixel(x, y)), panel) >= 3.0 ? 1 : 0;
            EXPECT_GE(standing, 60) << qPrintable(menuBarIconFallbackPath(icon)) << " on " << qPrintable(panel.name());
        }
    }
}

} // namespace
