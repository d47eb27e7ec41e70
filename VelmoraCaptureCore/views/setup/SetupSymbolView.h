#pragma once

#include "VelmoraCaptureCore/views/popover/ContentTone.h"
#include "VelmoraCaptureCore/views/setup/SetupSymbol.h"

#include <QLabel>

namespace velmora {

/// One setup symbol in a tone, sized to a line of text in font; redrawn when the appearance changes.
class SetupSymbolView : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbolName)
    Q_PROPERTY(QString tone READ toneName)

public:
    explicit SetupSymbolView(const QFont &font, QWidget *parent = nullptr);

    void set(SetupSymbol::Name symbol, ContentTone tone);
    QString symbolName() const { return SetupSymbol::name(m_symbol); }
    QString toneName() const { return QString::fromLatin1(contentToneName(m_tone)); }

protected:
    bool event(QEvent *event) override;

private:
    void draw();

    SetupSymbol::Name m_symbol = SetupSymbol::Name::circle;
    ContentTone m_tone = ContentTone::secondary;
};

} // namespace velmora
