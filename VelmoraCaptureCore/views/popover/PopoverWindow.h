#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace velmora {

class MenuContentView;
class PopoverModel;

/// Holds the popover's content in one of two forms: a frameless popup under the tray icon, closed by a
/// click outside (which also reaches what was clicked in the application's other windows) or Escape, or,
/// on a desktop without a tray, an ordinary small window.
class PopoverWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Form { popup, window };

    PopoverWindow(PopoverModel &model, Form form, std::function<void()> terminate = {}, QWidget *parent = nullptr);

    Form form() const { return m_form; }
    /// Takes the other form, closed, with the same content: the route, what is typed and an open
    /// question stay.
    void setForm(Form form);
    MenuContentView &content() const { return *m_content; }

    /// Shows the popup under icon (when its geometry is known) or at the pointer, inside the screen's
    /// available area; the window form opens centred on the pointer's screen the first time, and is
    /// shown and raised where it is afterwards. The focus rests on the control Return presses.
    void present(const QRect &icon);
    /// Opens when closed and closes when open, as a click on the tray icon does.
    void toggle(const QRect &icon);

    /// The top-left corner of a popup of size: centred under the icon (above it when the icon sits in
    /// the lower half of the area), else at pointer; always inside available.
    static QPoint placement(const QRect &icon, const QPoint &pointer, const QSize &size, const QRect &available);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyForm();

    Form m_form;
    MenuContentView *m_content;
    QElapsedTimer m_hidden;
    bool m_placed = false;
};

} // namespace velmora
