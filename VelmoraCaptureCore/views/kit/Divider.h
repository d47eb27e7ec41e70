#pragma once

#include <QWidget>

namespace velmora {

/// A one-pixel separator line in the text colour's faintest tone.
class Divider : public QWidget
{
    Q_OBJECT

public:
    explicit Divider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
