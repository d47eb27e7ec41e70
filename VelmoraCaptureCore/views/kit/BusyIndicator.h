#pragma once

#include <QTimer>
#include <QWidget>

namespace velmora {

/// A small spinning progress mark; it turns only while shown.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(int size = 14, QWidget *parent = nullptr);
    bool isSpinning() const { return m_turn.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_turn;
    int m_step = 0;
};

} // namespace velmora
