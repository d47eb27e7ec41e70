#pragma once

#include <QAbstractButton>

#include <functional>

namespace velmora {

class RowHighlight;

/// A full-width row of the root screen that opens a route: the title on one line (cut when long), a
/// trailing chevron, the row highlight on hover. The whole row takes clicks.
class NavigationRow : public QAbstractButton
{
    Q_OBJECT

public:
    /// The highlight reaches this far beyond the title and the chevron on each side.
    static constexpr int highlightReach = 6;

    NavigationRow(const QString &title, std::function<void()> action, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    RowHighlight &highlight() const { return *m_highlight; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    RowHighlight *m_highlight;
    std::function<void()> m_action;
};

} // namespace velmora
