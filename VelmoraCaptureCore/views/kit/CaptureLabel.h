#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QLabel>

#include <optional>

namespace velmora {

/// The kit's text: always plain text (data never becomes markup), in one of the text styles, drawn in a
/// tone or a palette colour that follow the light or dark appearance. Wrapping labels grow to their
/// full height; elided labels stay on one line and cut a long text. A symbol, when set, stands before the
/// first line in the text's colour.
class CaptureLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString tone READ toneName)
    Q_PROPERTY(QString drawnSymbol READ drawnSymbol)

public:
    enum class Layout { singleLine, wrapping, elided };

    explicit CaptureLabel(const QString &text = {}, TextStyle::Font font = TextStyle::Font::body,
        Layout layout = Layout::singleLine, QWidget *parent = nullptr);

    void setTextStyle(TextStyle::Font font);
    void setTone(TextStyle::Tone tone);
    /// A palette colour in place of the tone; none returns to the tone.
    void setTint(CapturePalette::Color color);
    /// The colour's name when tinted, else the tone's name.
    QString toneName() const;
    /// A tool tip that shows text as it stands.
    void setPlainToolTip(const QString &text);
    void setSymbol(std::optional<Symbol::Name> symbol);
    /// The id of the symbol drawn, or empty.
    QString drawnSymbol() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyStyle();
    int symbolSize() const;

    std::optional<Symbol::Name> m_symbol;

    TextStyle::Font m_font;
    TextStyle::Tone m_tone = TextStyle::Tone::primary;
    CapturePalette::Color m_tint = CapturePalette::Color::none;
    Layout m_layout;
};

} // namespace velmora
