/*
 * Unit and widget tests of the view kit. Palette colours, text styles and button opacities are
 * checked against fixed expected values. The pure helpers CapsuleMeter::fillWidth and
 * LevelMeter::fraction and tint are traced through tables of inputs. Labels, scroll area, row
 * highlight and the desktop appearance follower are driven with events and timers. The focus ring
 * and control edges are checked on grabbed pictures of real controls: under each appearance the
 * test sets the application palette, renders a host, and measures pixel contrast at and around
 * each control's edge, restoring the previous palette afterwards.
 */
#include "VelmoraCaptureCore/views/kit/CapsuleMeter.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/CaptureScrollArea.h"
#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"
#include "VelmoraCaptureCore/views/kit/LevelMeter.h"
#include "VelmoraCaptureCore/views/kit/RowHighlight.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"
#include "VelmoraCaptureCore/views/popover/PopoverFooter.h"
#include "VelmoraCaptureCore/views/popover/SignInView.h"
#include "VelmoraCaptureCore/views/setup/RecorderBackdrop.h"

#include "tests/support/Coro.h"
#include "tools/screen-renderer/StandInSignInSession.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace velmora;

namespace {

using Appearance = CapturePalette::Appearance;

// Indigo and accent differ by appearance. The row hover is black at about 7% opacity in light and
// white at about 10% in dark.
TEST(CapturePaletteTest, DynamicColoursFollowTheAppearance)
{
    EXPECT_EQ(CapturePalette::indigo(Appearance::dark).name(), "#a5a6f7");
    EXPECT_EQ(CapturePalette::accent(Appearance::dark).name(), "#9ea6fa");
    EXPECT_EQ(CapturePalette::indigo(Appearance::light).name(), "#312e81");
    EXPECT_EQ(CapturePalette::accent(Appearance::light).name(), "#312e81");

    const QColor lightHover = CapturePalette::rowHover(Appearance::light);
    // rgb() includes alpha in its top byte; masking with 0xFFFFFF compares only the colour.
    EXPECT_EQ(lightHover.rgb() & 0xFFFFFF, 0x000000u);
    EXPECT_NEAR(lightHover.alphaF(), 0.07, 0.005);
    const QColor darkHover = CapturePalette::rowHover(Appearance::dark);
    EXPECT_EQ(darkHover.rgb() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NEAR(darkHover.alphaF(), 0.1, 0.005);
}

// Fixed palette colours, plus the two constructors. srgbColor scales 0–1 components to bytes:
// 0.937·255 ≈ 239 = ef and 0.267·255 ≈ 68 = 44. hexColor takes 0xRRGGBB directly. Route animations
// last 160 ms with an OutQuad curve and hover animations 100 ms.
TEST(CapturePaletteTest, FixedColoursAndTimings)
{
    EXPECT_EQ(CapturePalette::red(Appearance::light).name(), "#b91c1c");
    EXPECT_EQ(CapturePalette::red(Appearance::dark).name(), "#f69494");
    EXPECT_EQ(CapturePalette::amber(Appearance::light).name(), "#8a5800");
    EXPECT_EQ(CapturePalette::amber(Appearance::dark).name(), "#f59e0b");
    EXPECT_EQ(CapturePalette::green(Appearance::light).name(), "#046c4e");
    EXPECT_EQ(CapturePalette::green(Appearance::dark).name(), "#11c589");
    EXPECT_EQ(CapturePalette::srgbColor(0.937, 0.267, 0.267).name(), "#ef4444");
    EXPECT_EQ(CapturePalette::hexColor(0x818CF8).name(), "#818cf8");
    EXPECT_EQ(CapturePalette::routeAnimation().milliseconds, 160);
    EXPECT_EQ(CapturePalette::hoverAnimation().milliseconds, 100);
    EXPECT_EQ(CapturePalette::routeAnimation().curve.type(), QEasingCurve::OutQuad);
}

// A dark window with light text reads as dark and the reverse as light; only Window and WindowText
// are set here.
TEST(CapturePaletteTest, AppearanceComesFromThePalette)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x22, 0x22, 0x22));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    EXPECT_EQ(CapturePalette::appearance(dark), Appearance::dark);
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    light.setColor(QPalette::WindowText, QColor(0x11, 0x11, 0x11));
    EXPECT_EQ(CapturePalette::appearance(light), Appearance::light);
}

// With an 11-point base, body returns the base font unchanged and headline is bold at 11. Callout
// is 10, caption is the larger of 8 and smallestSize(), and caption2 the larger of 7 and
// smallestSize(). Tones keep the WindowText colour but lower its alpha: secondary above tertiary,
// above quaternary.
TEST(TextStyleTest, StylesAreRelativeToTheApplicationFont)
{
    QFont base;
    base.setPointSizeF(11);
    EXPECT_EQ(TextStyle::font(TextStyle::Font::body, base), base);
    EXPECT_TRUE(TextStyle::font(TextStyle::Font::headline, base).bold());
    EXPECT_DOUBLE_EQ(TextStyle::font(TextStyle::Font::headline, base).pointSizeF(), 11);
    EXPECT_DOUBLE_EQ(TextStyle::font(TextStyle::Font::callout, base).pointSizeF(), 10);
    EXPECT_DOUBLE_EQ(
        TextStyle::font(TextStyle::Font::caption, base).pointSizeF(), std::max(8.0, TextStyle::smallestSize()));
    EXPECT_DOUBLE_EQ(
        TextStyle::font(TextStyle::Font::caption2, base).pointSizeF(), std::max(7.0, TextStyle::smallestSize()));

    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::black);
    const QColor secondary = TextStyle::tone(TextStyle::Tone::secondary, palette);
    EXPECT_EQ(secondary.rgb() & 0xFFFFFF, 0u);
    EXPECT_LT(secondary.alphaF(), 1.0f);
    EXPECT_GT(TextStyle::toneAlpha(TextStyle::Tone::secondary), TextStyle::toneAlpha(TextStyle::Tone::tertiary));
    EXPECT_GT(TextStyle::toneAlpha(TextStyle::Tone::tertiary), TextStyle::toneAlpha(TextStyle::Tone::quaternary));
}

// Expected opacities: a pressed primary or secondary button shows at 0.75 and a pressed link or
// row at 0.5. Disabled primary, secondary and link buttons are 0.4 whether pressed or not. A
// disabled, unpressed row button stays at 1.0.
TEST(CaptureButtonTest, OpacityByStyleEnabledAndPressed)
{
    using Style = CaptureButton::Style;
    struct Case
    {
        Style style;
        bool enabled;
        bool pressed;
        double opacity;
    };
    const Case cases[] = {
        { Style::primary, true, false, 1.0 },
        { Style::primary, true, true, 0.75 },
        { Style::primary, false, true, 0.4 },
        { Style::secondary, true, true, 0.75 },
        { Style::secondary, false, false, 0.4 },
        { Style::link, true, true, 0.5 },
        { Style::link, false, true, 0.4 },
        { Style::row, true, true, 0.5 },
        { Style::row, false, false, 1.0 },
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(CaptureButton::opacity(c.style, c.enabled, c.pressed), c.opacity)
            << int(c.style) << c.enabled << c.pressed;
}

// Primary buttons expand horizontally; links stay at their label's width. The size hint adds 10
// pixels above the font height for a primary button and 2 for a link, and primary labels use the
// medium weight.
TEST(CaptureButtonTest, FullWidthStylesStretchAndLinksHugTheirLabel)
{
    CaptureButton primary(CaptureButton::Style::primary, QStringLiteral("Start Visit"));
    CaptureButton link(CaptureButton::Style::link, QStringLiteral("reveal"));
    EXPECT_EQ(primary.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(link.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(primary.sizeHint().height() - primary.fontMetrics().height(), 10);
    EXPECT_EQ(link.sizeHint().height() - link.fontMetrics().height(), 2);
    EXPECT_EQ(primary.font().weight(), QFont::Medium);
}

// fillWidth clamps the fraction to 0–1, multiplies by the width, and never returns less than 6.
// For example 100 × 0.5 = 50, and 100 × 3 clamps to 100. A width of 4 still gets 6, wider than the
// meter, and a NaN fraction also gives 6.
TEST(CapsuleMeterTest, FillIsClampedAndNeverBelowOneCapsuleEnd)
{
    struct Case
    {
        double width;
        double fraction;
        double fill;
    };
    const Case cases[] = {
        { 100, 0, 6 },
        { 100, -0.5, 6 },
        { 100, 0.5, 50 },
        { 100, 1, 100 },
        { 100, 3, 100 },
        { 4, 0.5, 6 },
        { 100, std::numeric_limits<double>::quiet_NaN(), 6 },
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(CapsuleMeter::fillWidth(c.width, c.fraction), c.fill) << c.width << " " << c.fraction;
}

// fraction follows the square root of level over 0.125, capped at 1: 0.005 → √0.04 = 0.2, 0.05 →
// √0.4 ≈ 0.632, and 0.125 or more → 1. A negative level gives 0. The tint is amber up to 0.005 and
// accent above, so 0.0051 already turns accent.
TEST(LevelMeterTest, SquareRootCurveAndSilentTint)
{
    struct Case
    {
        float level;
        double fraction;
        CapturePalette::Color tint;
    };
    const Case cases[] = {
        { 0.0f, 0.0, CapturePalette::Color::amber },
        { 0.005f, 0.2, CapturePalette::Color::amber },
        { 0.0051f, 0.202, CapturePalette::Color::accent },
        { 0.02f, 0.4, CapturePalette::Color::accent },
        { 0.05f, 0.632, CapturePalette::Color::accent },
        { 0.125f, 1.0, CapturePalette::Color::accent },
        { 0.9f, 1.0, CapturePalette::Color::accent },
        { -1.0f, 0.0, CapturePalette::Color::amber },
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(LevelMeter::fraction(c.level), c.fraction, 0.001) << c.level;
        EXPECT_EQ(LevelMeter::tint(c.level), c.tint) << c.level;
    }
}

// Without a caption the meter has no CaptureLabel and is named "Audio level". With one, it has a
// single 48-pixel caption and prefixes the name. The "tone" property follows setLevel: accent at
// 0.5, amber at silence.
TEST(LevelMeterTest, CaptionAndAccessibleName)
{
    LevelMeter bare;
    EXPECT_EQ(bare.accessibleName(), "Audio level");
    EXPECT_TRUE(bare.findChildren<CaptureLabel *>().isEmpty());
    LevelMeter labelled(QStringLiteral("Mic"));
    EXPECT_EQ(labelled.accessibleName(), "Mic audio level");
    const auto captions = labelled.findChildren<CaptureLabel *>();
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions.first()->width(), 48);
    labelled.setLevel(0.5f);
    EXPECT_EQ(labelled.property("tone").toString(), "accent");
    labelled.setLevel(0.0f);
    EXPECT_EQ(labelled.property("tone").toString(), "amber");
}

// Markup in the text is shown literally, not rendered. setPlainToolTip escapes it, so "<b>"
// appears as "&lt;b&gt;". A red tint sets both the "tone" property and the WindowText colour to
// the palette's red for the current appearance.
TEST(CaptureLabelTest, DataIsShownAsPlainTextAndEscapedInToolTips)
{
    const QString data = QStringLiteral("<b>bold</b> & <img src=x>");
    CaptureLabel label(data, TextStyle::Font::callout, CaptureLabel::Layout::wrapping);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), data);
    label.setPlainToolTip(data);
    EXPECT_FALSE(label.toolTip().contains(QStringLiteral("<b>")));
    EXPECT_TRUE(label.toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
    label.setTint(CapturePalette::Color::red);
    EXPECT_EQ(label.property("tone").toString(), "red");
    EXPECT_EQ(label.palette().color(QPalette::WindowText),
        CapturePalette::red(CapturePalette::appearance(QApplication::palette())));
}

// Wrapped text that fits shows no scroll bar and a maximum of 0, with the content exactly as wide
// as the viewport. Adding a 600-pixel-tall child brings the bar without narrowing the content, and
// a wheel step down scrolls.
TEST(CaptureScrollAreaTest, WrappedTextThatFitsHasNoBarAndOverflowScrollsWithoutNarrowing)
{
    CaptureScrollArea area;
    area.resize(240, 160);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *text
        = new CaptureLabel(QStringLiteral("A sentence long enough to wrap onto a second and a third line at this "
                                          "width, which still fits the area easily."),
            TextStyle::Font::body, CaptureLabel::Layout::wrapping);
    column->addWidget(text);
    column->addStretch(1);
    area.setContent(content);
    area.show();
    // Processed twice, so that events posted while handling the first round also run before
    // anything is measured.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(area.isBarShown());
    EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
    const int width = content->width();
    EXPECT_EQ(width, area.viewport()->width());

    auto *tall = new QWidget;
    tall->setMinimumHeight(600);
    column->addWidget(tall);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(area.isBarShown());
    EXPECT_EQ(content->width(), width);
    // An angle delta of −120 is one standard wheel notch towards the bottom, sent to the viewport
    // where a user's wheel would land.
    QWheelEvent wheel(QPointF(20, 20), area.viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area.viewport(), &wheel);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
}

// Hover enter sets isHovering and fades opacity up to 1; leave fades it back to 0. Hiding the row
// mid-hover clears both at once, with no wait.
TEST(RowHighlightTest, FadesInOnHoverAndIsClearedWhenHidden)
{
    QWidget row;
    RowHighlight highlight(&row);
    row.show();
    EXPECT_DOUBLE_EQ(highlight.opacity(), 0.0);
    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(highlight.isHovering());
    // The fade is timed, so this polls until the opacity reaches 1 instead of reading it right
    // after the event.
    EXPECT_TRUE(test::waitUntil([&] { return highlight.opacity() >= 1.0; }));
    QEvent leave(QEvent::HoverLeave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_TRUE(test::waitUntil([&] { return highlight.opacity() <= 0.0; }));

    QApplication::sendEvent(&row, &enter);
    row.hide();
    EXPECT_FALSE(highlight.isHovering());
    // Checked immediately after hide(), so the reset does not wait for the fade.
    EXPECT_DOUBLE_EQ(highlight.opacity(), 0.0);
}

} // namespace

namespace {

// wanted(preference, current) returns an appearance only when the preference asks for one that
// differs from the current. A preference of 0 or 7 yields nothing either way. palette(appearance)
// must read back as that same appearance.
TEST(DesktopAppearanceTest, PaletteChangesOnlyWhenThePreferenceDisagrees)
{
    using velmora::DesktopAppearance;
    constexpr auto light = velmora::CapturePalette::Appearance::light;
    constexpr auto dark = velmora::CapturePalette::Appearance::dark;
    EXPECT_EQ(DesktopAppearance::wanted(1, light), dark);
    EXPECT_EQ(DesktopAppearance::wanted(1, dark), std::nullopt);
    EXPECT_EQ(DesktopAppearance::wanted(2, dark), light);
    EXPECT_EQ(DesktopAppearance::wanted(2, light), std::nullopt);
    EXPECT_EQ(DesktopAppearance::wanted(0, dark), std::nullopt);
    EXPECT_EQ(DesktopAppearance::wanted(7, light), std::nullopt);
    for (auto appearance : { light, dark })
        EXPECT_EQ(velmora::CapturePalette::appearance(DesktopAppearance::palette(appearance)), appearance);
}

// After follow(), raising the application font by 6 points must enlarge both a kit button and a
// caption label. The old font is restored at the end so later tests are unaffected.
TEST(DesktopAppearanceTest, AnApplicationFontChangedWhileRunningReachesTheKitsControls)
{
    // Qt tells only windows of an application font change; the kit's controls set fonts of their own.
    velmora::DesktopAppearance::follow();
    // Saved so the application font can be put back after the change below.
    const QFont previous = QApplication::font();
    QWidget window;
    auto *button
        = new velmora::CaptureButton(velmora::CaptureButton::Style::secondary, QStringLiteral("Pause"), &window);
    auto *label = new velmora::CaptureLabel(QStringLiteral("Signed in as"), velmora::TextStyle::Font::caption);
    label->setParent(&window);
    const qreal buttonSize = button->font().pointSizeF();
    const qreal labelSize = label->font().pointSizeF();
    QFont larger = previous;
    larger.setPointSizeF(previous.pointSizeF() + 6);
    QApplication::setFont(larger);
    EXPECT_GT(button->font().pointSizeF(), buttonSize);
    EXPECT_GT(label->font().pointSizeF(), labelSize);
    QApplication::setFont(previous);
}

} // namespace

namespace {

// Same sRGB relative luminance as in the contrast tests: linearise each channel, then weight red
// 0.2126, green 0.7152 and blue 0.0722.
double luminance(const QColor &color)
{
    const auto channel
        = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Lighter plus 0.05 over darker plus 0.05, from 1 for equal colours up to 21.
double contrast(const QColor &a, const QColor &b)
{
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// In each appearance the ring needs 3:1 on the window. Along the middle row of a focused primary
// button, the ring's centre must match the ring colour, the gap after it the window, and past the
// reach the button fill. "Match" means contrast below 1.2.
TEST(FocusRingTest, AFocusedMainButtonShowsARingAGapAndThenItsFill)
{
    using velmora::CaptureButton;
    using velmora::CapturePalette;
    using velmora::DesktopAppearance;
    using velmora::FocusRing;
    const QPalette previous = QApplication::palette();
    for (const auto appearance : { CapturePalette::Appearance::light, CapturePalette::Appearance::dark }) {
        const QPalette palette = DesktopAppearance::palette(appearance);
        QApplication::setPalette(palette);
        const QColor background = palette.color(QPalette::Window);
        const QColor ring = FocusRing::color(palette);
        // The ring stands between the background outside and the gap inside, both the background.
        EXPECT_GE(contrast(ring, background), 3.0) << int(appearance);

        QWidget host;
        host.setAutoFillBackground(true);
        host.resize(160, 60);
        auto *button = new CaptureButton(CaptureButton::Style::primary, QStringLiteral("Start Visit"), &host);
        button->setGeometry(10, 10, 140, 30);
        host.show();
        host.activateWindow();
        // Focus drawing depends on an active window, so the test stops if the window never becomes
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QImage picture = host.grab().toImage();
        // The button spans y 10–40, so y 25 is its vertical middle.
        const int middle = 10 + 15;
        // x is measured from the button's left edge at 10, so at(0) is the button's first column.
        const auto at = [&](qreal x) { return picture.pixelColor(int(10 + x), middle); };
        EXPECT_LT(contrast(at(FocusRing::width / 2), ring), 1.2) << "the ring, " << int(appearance);
        EXPECT_LT(contrast(at(FocusRing::width + FocusRing::gap / 2), background), 1.2)
            << "the gap, " << int(appearance);
        // reach is where the ring and gap end; two pixels further in lies the button's own fill.
        EXPECT_LT(contrast(at(FocusRing::reach + 2), CapturePalette::buttonFill(appearance)), 1.2)
            << "the fill, " << int(appearance);
    }
    // Later tests must not inherit the last appearance's palette.
    QApplication::setPalette(previous);
}

/// The strongest contrast with the window among the pixels that cross a control's edge, from two pixels
/// outside to three inside: the edge as drawn, whatever line or fill makes it.
double edgeContrast(const QImage &picture, const QWidget &control, const QWidget &host, const QColor &window)
{
    // The control's rectangle in host coordinates, so it can index the host's picture.
    const QRect bounds(control.mapTo(&host, QPoint(0, 0)), control.size());
    double strongest = 1;
    // Six pixels, −2 through 3, on the left edge's middle row and on the top edge's middle column.
    // The best of all twelve is kept, so one strong line or fill anywhere across the edge passes.
    for (int step = -2; step <= 3; ++step) {
        const QPoint left(bounds.left() + step, bounds.center().y());
        const QPoint top(bounds.center().x(), bounds.top() + step);
        strongest = std::max(
            { strongest, contrast(picture.pixelColor(left), window), contrast(picture.pixelColor(top), window) });
    }
    return strongest;
}

// Builds the views' real controls unfocused in one host. In each appearance, the strongest pixel
// across every control's edge must reach 3:1 on the window as actually drawn.
TEST(ControlEdgeTest, EveryControlStandsOutOnTheWindowAsDrawn)
{
    using velmora::CaptureButton;
    using velmora::CapturePalette;
    using velmora::DesktopAppearance;
    const QPalette previous = QApplication::palette();
    for (const auto appearance : { CapturePalette::Appearance::light, CapturePalette::Appearance::dark }) {
        const QPalette palette = DesktopAppearance::palette(appearance);
        QApplication::setPalette(palette);
        const QColor window = palette.color(QPalette::Window);

        // The controls as the views build them, none of them focused.
        QWidget host;
        host.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&host);
        column->setContentsMargins(10, 10, 10, 10);
        // A focusable plain widget takes the focus, so none of the measured controls shows a ring
        // that would lift its edge contrast.
        auto *elsewhere = new QWidget;
        elsewhere->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(elsewhere);
        velmora::StandInSignInSession session;
        auto *signIn = new velmora::SignInView(session);
        column->addWidget(signIn);
        auto *secondary = new CaptureButton(CaptureButton::Style::secondary, QStringLiteral("Dictate"));
        column->addWidget(secondary);
        auto *primary = new CaptureButton(CaptureButton::Style::primary, QStringLiteral("Start Visit"));
        column->addWidget(primary);
        auto *footer = new velmora::PopoverFooter;
        column->addWidget(footer);
        // The backdrop wraps a plain label the way the shortcut recorder's look is built.
        auto *recorder = new velmora::RecorderBackdrop(new QLabel(QStringLiteral("Record Shortcut")));
        column->addWidget(recorder);
        host.resize(300, 400);
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        elsewhere->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(elsewhere->hasFocus());

        const std::pair<const char *, const QWidget *> controls[] = {
            { "email field", signIn->findChild<QLineEdit *>(QStringLiteral("email")) },
            { "password field", signIn->findChild<QLineEdit *>(QStringLiteral("password")) },
            { "secondary button", secondary },
            { "primary button", primary },
            { "quit button", footer->findChild<QPushButton *>(QStringLiteral("quit")) },
            { "shortcut recorder", recorder },
        };
        const QImage picture = host.grab().toImage();
        for (const auto &[what, control] : controls) {
            // findChild returns nullptr for a missing name, so presence and visibility are
            // asserted before the pointer is used.
            ASSERT_TRUE(control && control->isVisible()) << what;
            EXPECT_GE(edgeContrast(picture, *control, host, window), 3.0) << what << ", " << int(appearance);
        }
    }
    QApplication::setPalette(previous);
}

/// How many pixels across a control's top edge, from two outside to three inside, the focus changes by
/// 3:1 or more against the unfocused picture: the width of the focus indication, whatever ring, gap or
/// fill makes it. (The leading edge would count a field's text cursor.)
int focusWidth(const QImage &focused, const QImage &plain, const QWidget &control, const QWidget &host)
{
    // Host coordinates of the control, matching both grabbed pictures.
    const QRect bounds(control.mapTo(&host, QPoint(0, 0)), control.size());
    int width = 0;
    // Counts, among six pixels from two outside to three inside the top edge, those whose focused
    // colour differs from the plain one by 3:1. A ring one pixel wide gives 1 and fails the width
    // check.
    for (int step = -2; step <= 3; ++step) {
        const QPoint at(bounds.center().x(), bounds.top() + step);
        width += contrast(focused.pixelColor(at), plain.pixelColor(at)) >= 3.0 ? 1 : 0;
    }
    return width;
}

// Each control, focused by Tab or placed by code, must change at least FocusRing::width pixels
// across its top edge by 3:1 against its unfocused picture. This holds in both appearances.
TEST(FocusRingTest, EveryFocusedControlIsMarkedTwoPixelsWideAt3To1HoweverTheFocusCame)
{
    using velmora::CaptureButton;
    using velmora::CapturePalette;
    using velmora::DesktopAppearance;
    const QPalette previous = QApplication::palette();
    for (const auto appearance : { CapturePalette::Appearance::light, CapturePalette::Appearance::dark }) {
        QApplication::setPalette(DesktopAppearance::palette(appearance));
        QWidget host;
        host.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&host);
        column->setContentsMargins(10, 10, 10, 10);
        auto *elsewhere = new QWidget;
        elsewhere->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(elsewhere);
        velmora::StandInSignInSession session;
        auto *signIn = new velmora::SignInView(session);
        column->addWidget(signIn);
        auto *secondary = new CaptureButton(CaptureButton::Style::secondary, QStringLiteral("Dictate"));
        column->addWidget(secondary);
        auto *primary = new CaptureButton(CaptureButton::Style::primary, QStringLiteral("Start Visit"));
        column->addWidget(primary);
        auto *link = new CaptureButton(CaptureButton::Style::link, QStringLiteral("delete"));
        column->addWidget(link);
        auto *footer = new velmora::PopoverFooter;
        column->addWidget(footer);
        host.resize(300, 400);
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));

        const std::pair<const char *, QWidget *> controls[] = {
            { "email field", signIn->findChild<QLineEdit *>(QStringLiteral("email")) },
            { "password field", signIn->findChild<QLineEdit *>(QStringLiteral("password")) },
            { "secondary button", secondary },
            { "primary button", primary },
            { "link", link },
            { "quit button", footer->findChild<QPushButton *>(QStringLiteral("quit")) },
        };
        // By the keyboard, or placed for the user: after a route change, a sign-in, a control that went.
        const std::pair<const char *, Qt::FocusReason> reasons[]
            = { { "Tab", Qt::TabFocusReason }, { "placed", Qt::OtherFocusReason } };
        for (const auto &[what, control] : controls) {
            ASSERT_TRUE(control && control->isVisible()) << what;
            for (const auto &[how, reason] : reasons) {
                // Moving the focus away before each grab gives a fresh unfocused picture, so each
                // reason is measured from the same starting state.
                elsewhere->setFocus(Qt::OtherFocusReason);
                const QImage plain = host.grab().toImage();
                control->setFocus(reason);
                ASSERT_TRUE(control->hasFocus()) << what;
                const QImage focused = host.grab().toImage();
                // The count must reach the ring's declared width; a control focused without a
                // visible change scores 0.
                EXPECT_GE(focusWidth(focused, plain, *control, host), velmora::FocusRing::width)
                    << what << ", " << how << ", " << int(appearance);
            }
        }
    }
    // Restores the palette saved before the loop.
    QApplication::setPalette(previous);
}

} // namespace
