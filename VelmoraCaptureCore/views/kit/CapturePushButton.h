#pragma once

#include <QPushButton>

namespace velmora {

/// The desktop's bordered push button, with an edge that finds it on the window in both appearances
/// (ControlEdge) over the widget style's faint one.
class CapturePushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CapturePushButton(const QString &text = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
