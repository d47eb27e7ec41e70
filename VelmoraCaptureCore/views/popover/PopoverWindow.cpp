/*
 * Wraps the popover content in a top-level widget whose flags, margin, fixed size and click
 * handling depend on the form. applyForm sets a one-pixel border margin and the fixed size, and
 * for a popup it hands the widget to ClickThrough. setForm hides the window, swaps the flags, and
 * resets the placement flag and the hide timer. present places the window, each time for a popup
 * through placement and only once for the window form, then shows, raises and activates it. toggle
 * ignores reopening for a short time after a hide, so the tray click that closed the popup does
 * not open it again.
 */
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"

#include "VelmoraCaptureCore/views/kit/ClickThrough.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

constexpr int border = 1;
// The time after a hide during which toggle refuses to reopen a popup.
constexpr int reopenGuardMilliseconds = 300;

Qt::WindowFlags flagsFor(PopoverWindow::Form form)
{
    // Qt::Popup closes the window on a press outside it; the window form is an ordinary top-level
    // window.
    return form == PopoverWindow::Form::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window;
}

} // namespace

PopoverWindow::PopoverWindow(PopoverModel &model, Form form, std::function<void()> terminate, QWidget *parent)
    : QWidget(parent, flagsFor(form))
    , m_form(form)
    , m_content(new MenuContentView(model, std::move(terminate)))
{
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QStringLiteral("Velmora Capture"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_content);
    applyForm();
}

void PopoverWindow::setForm(Form form)
{
    if (form == m_form)
        return;
    // Hiding first means hideEvent runs now and starts the timer, which is cleared below.
    hide();
    m_form = form;
    setWindowFlags(flagsFor(form));
    applyForm();
    // The new form is placed afresh on its next present.
    m_placed = false;
    // Invalidated after the hide above, so the reopen guard does not block the first toggle in the
    // new form.
    m_hidden.invalidate();
}

void PopoverWindow::applyForm()
{
    const int margin = m_form == Form::popup ? border : 0;
    layout()->setContentsMargins(margin, margin, margin, margin);
    // With a border of 1, the popup is 2 pixels wider and taller than the content; the window form
    // adds nothing.
    setFixedSize(MenuContentView::width + 2 * margin, MenuContentView::height + 2 * margin);
    if (m_form == Form::popup)
        ClickThrough::takeOver(*this);
}

QPoint PopoverWindow::placement(const QRect &icon, const QPoint &pointer, const QSize &size, const QRect &available)
{
    QPoint corner;
    const int gap = 4;
    if (icon.isValid() && !icon.isEmpty()) {
        // Opens below when the icon's centre is above the middle of the area, as with a top panel,
        // and above it otherwise.
        const bool below = icon.center().y() < available.center().y();
        corner = { icon.center().x() - size.width() / 2,
            below ? icon.bottom() + 1 + gap : icon.top() - gap - size.height() };
    } else {
        const bool below = pointer.y() < available.center().y();
        corner = { pointer.x() - size.width() / 2, below ? pointer.y() + gap : pointer.y() - gap - size.height() };
    }
    // The largest x that keeps the popup inside the area, falling back to the left edge when the
    // popup is wider; for left 0, width 1920 and size 360, this gives 1560, so a corner at 1700
    // clamps to 1560.
    const int right = std::max(available.left(), available.left() + available.width() - size.width());
    const int bottom = std::max(available.top(), available.top() + available.height() - size.height());
    corner.setX(std::clamp(corner.x(), available.left(), right));
    corner.setY(std::clamp(corner.y(), available.top(), bottom));
    return corner;
}

void PopoverWindow::present(const QRect &icon)
{
    if (m_form == Form::popup) {
        const QPoint pointer = QCursor::pos();
        QScreen *screen = QGuiApplication::screenAt(icon.isValid() && !icon.isEmpty() ? icon.center() : pointer);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        // A fixed area used only when no screen at all is found.
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        move(placement(icon, pointer, size(), available));
    } else if (!m_placed) {
        // The first time in the middle of the screen, as the setup window; afterwards where it was left.
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            // At least the widget size, because the frame may not yet include decorations before
            // the first show.
            QRect frame(QPoint(), frameGeometry().size().expandedTo(size()));
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    // Set in both forms but read only by the window form.
    m_placed = true;
    show();
    raise();
    activateWindow();
}

void PopoverWindow::toggle(const QRect &icon)
{
    if (isVisible()) {
        hide();
        return;
    }
    // A click on the tray icon first closes the open popup as a click outside it, then reaches the icon:
    // that click closes, it does not reopen.
    if (m_form == Form::popup && m_hidden.isValid() && m_hidden.elapsed() < reopenGuardMilliseconds)
        return;
    present(icon);
}

void PopoverWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Each hide, whether from Escape, toggle, setForm or an outside click, restarts the timer that
    // toggle checks.
    m_hidden.start();
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_form == Form::popup) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    // Decided before the base handler runs, so the same press can then be handed on to whatever
    // lies under it.
    const bool outside = m_form == Form::popup && !rect().contains(event->position().toPoint());
    // A popup closes on a press outside it.
    QWidget::mousePressEvent(event);
    if (outside)
        ClickThrough::handOn(*this, *event);
}

void PopoverWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette palette = QApplication::palette();
    painter.fillRect(rect(), palette.color(QPalette::Window));
    if (m_form == Form::popup) {
        painter.setPen(TextStyle::tone(TextStyle::Tone::tertiary, palette));
        // Shrunk by one so the right and bottom lines fall inside the widget; this outline fills
        // the margin that applyForm reserves.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace velmora
