#pragma once

#include <QCheckBox>

namespace velmora {

/// A check box whose box keeps a visible edge on the window in both appearances: styles draw the edge
/// from the window colour, which leaves an unticked box all but invisible on a dark window.
class CaptureCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit CaptureCheckBox(const QString &text = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
