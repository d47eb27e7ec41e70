#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QAbstractButton>

#include <optional>

namespace velmora {

/// A button in one of the kit's four styles: primary (the one main action, filled), secondary (other
/// full-width actions, a faint fill inside an edge), link (inline text actions) and row (navigation rows,
/// which draw their own content). Styles differ only in font, padding, width, background, edge and
/// opacity; none reacts to hover.
/// Every link looks alike wherever it stands: underlined, in the link tone (the secondary text tone)
/// unless tinted, with the pointing hand.
class CaptureButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QString buttonStyle READ styleName)
    Q_PROPERTY(double opacity READ currentOpacity)
    Q_PROPERTY(QString tone READ toneName)
    Q_PROPERTY(QString drawnSymbol READ drawnSymbol)

public:
    enum class Style { primary, secondary, link, row };

    explicit CaptureButton(Style style, const QString &text = {}, QWidget *parent = nullptr);

    Style style() const { return m_style; }
    QString styleName() const;
    /// Colours the label; none keeps the style's own colour.
    void setTint(CapturePalette::Color color);
    /// The tint's name, else "link" for a link and "primary" for the other styles.
    QString toneName() const;
    /// The label's colour in palette for a button of style with tint (none for the style's own).
    static QColor textColor(Style style, CapturePalette::Color tint, const QPalette &palette);
    /// What marks the button's edge on the window in palette: the primary fill, the secondary edge line;
    /// links and rows have none (an invalid colour).
    static QColor boundaryColor(Style style, const QPalette &palette);
    /// A symbol before the label, in the label's colour.
    void setSymbol(std::optional<Symbol::Name> symbol);
    /// The id of the symbol drawn, or empty.
    QString drawnSymbol() const;
    /// The label's font style; primary buttons always use body at medium weight.
    void setTextStyle(TextStyle::Font font);

    /// Disabled wins over pressed; row buttons are never dimmed for being disabled.
    static double opacity(Style style, bool enabled, bool pressed);
    double currentOpacity() const { return opacity(m_style, isEnabled(), isDown()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QFont labelFont() const;
    QMargins padding() const;
    int symbolSize() const;
    int symbolWidth() const;

    Style m_style;
    CapturePalette::Color m_tint = CapturePalette::Color::none;
    TextStyle::Font m_font = TextStyle::Font::body;
    std::optional<Symbol::Name> m_symbol;
};

} // namespace velmora
