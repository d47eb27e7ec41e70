#pragma once

#include <QObject>
#include <QRectF>

class QPainter;
class QVariantAnimation;
class QWidget;

namespace velmora {

/// The hover highlight of a clickable row: follows the pointer over row and fades a rounded fill in
/// and out. The row paints it first in its own paint event, over its whole rectangle.
class RowHighlight : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hovering READ isHovering)
    Q_PROPERTY(double opacity READ opacity)

public:
    static constexpr qreal cornerRadius = 4;

    explicit RowHighlight(QWidget *row);

    bool isHovering() const { return m_hovering; }
    double opacity() const { return m_opacity; }
    void setHovering(bool hovering);
    void paint(QPainter &painter, const QRectF &area) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_row;
    QVariantAnimation *m_fade;
    bool m_hovering = false;
    double m_opacity = 0;
};

} // namespace velmora
