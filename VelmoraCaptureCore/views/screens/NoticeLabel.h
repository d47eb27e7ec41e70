#pragma once

#include "VelmoraCaptureCore/views/screens/ScreenSymbol.h"

#include <QWidget>

class QLabel;

namespace velmora {

class CaptureLabel;

/// A symbol before a caption-sized text in the secondary tone that wraps to its full height: the short
/// notices above a list.
class NoticeLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString symbol READ symbolName)
    Q_PROPERTY(QString drawnSymbol READ drawnSymbol)

public:
    explicit NoticeLabel(QWidget *parent = nullptr);

    QString text() const;
    QString symbolName() const;
    /// The id of the kit's symbol drawn for it.
    QString drawnSymbol() const;
    /// toolTip: shown as it stands; empty for none.
    void present(ScreenSymbol symbol, const QString &text, const QString &toolTip);

protected:
    bool event(QEvent *event) override;

private:
    void drawSymbol();

    QLabel *m_symbol;
    CaptureLabel *m_text;
    ScreenSymbol m_name = ScreenSymbol::warning;
};

} // namespace velmora
