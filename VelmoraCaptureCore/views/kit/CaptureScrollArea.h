#pragma once

#include <QScrollArea>

namespace velmora {

/// A vertical scroll area whose scroll bar takes no room: a thin bar drawn over the trailing gutter that
/// the content keeps free anyway, shown only while the content is taller than the area. The layout
/// therefore never narrows when the content starts to overflow. The range comes from the content's
/// height at the area's width, so wrapping text that fits raises no bar.
class CaptureScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    /// The width of the bar, at the area's trailing edge.
    static constexpr int barWidth = 6;

    explicit CaptureScrollArea(QWidget *parent = nullptr);

    /// Puts content in the area, as wide as the area.
    void setContent(QWidget *content);
    /// Whether the thin bar is shown: the content does not fit.
    bool isBarShown() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Bar;
    void placeBar();

    Bar *m_bar;
};

} // namespace velmora
