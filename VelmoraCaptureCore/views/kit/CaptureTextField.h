#pragma once

#include <QLineEdit>

namespace velmora {

/// A text field with an edge that finds it on the window in both appearances (ControlEdge): the widget
/// style's own edge is about 2:1 on a light window, and a dark field's fill differs from a dark window by
/// less. While the field has the focus, the kit's focus ring marks its edge instead, as on every other
/// control: the style's own focus frame changes only the colour of its thin edge, which is easily missed.
class CaptureTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit CaptureTextField(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
