/*
 * Declares a widget that pairs a symbol with wrapping text; its tone and symbol properties report
 * the colour's name and the symbol's theme name.
 */
#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QWidget>

class QLabel;

namespace velmora {

class CaptureLabel;

/// A symbol before a plain text that wraps to its full height, both in one palette colour.
class SymbolLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString tone READ toneName)
    Q_PROPERTY(QString symbol READ symbolName)

public:
    SymbolLabel(Symbol::Name symbol, CapturePalette::Color color, TextStyle::Font font, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    void setSymbol(Symbol::Name symbol, CapturePalette::Color color);
    QString toneName() const;
    QString symbolName() const;
    // Gives callers the inner label itself, for settings this widget does not pass on.
    CaptureLabel &label() const { return *m_text; }

protected:
    bool event(QEvent *event) override;

private:
    void drawSymbol();

    QLabel *m_symbol;
    CaptureLabel *m_text;
    // Kept so that the pixmap can be redrawn on palette or font changes.
    Symbol::Name m_name;
    CapturePalette::Color m_color;
};

} // namespace velmora
