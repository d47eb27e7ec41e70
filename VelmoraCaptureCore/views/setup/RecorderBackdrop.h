#pragma once

#include <QPointer>
#include <QWidget>

namespace velmora {

/// What the shortcut step draws behind its recorder: a rounded rectangle in the text colour's faintest
/// tone inside the kit's control edge, 24 points high, with 12 points of room on the left and right, and
/// the focus ring in place of the edge while the content has the focus.
class RecorderBackdrop : public QWidget
{
    Q_OBJECT

public:
    explicit RecorderBackdrop(QWidget *content, QWidget *parent = nullptr);

    static constexpr int height = 24;
    static constexpr int sidePadding = 12;
    static constexpr int cornerRadius = 6;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_content;
};

} // namespace velmora
