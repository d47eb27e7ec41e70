/*
 * Moves the keyboard focus within a scope in the order widgets are laid out, places the focus on a
 * widget, and tells whether the focus lies within a widget. step lists the scope's descendants
 * depth first and takes the next or previous tab stop after the window's focus widget, wrapping to
 * the ends. It then scrolls each enclosing scroll area to show that stop. place defers to one
 * shared PendingPlacement while another window's popup holds the keyboard, and that object applies
 * the placement once the focus comes back.
 */
#include "VelmoraCaptureCore/views/kit/KeyboardFocus.h"

#include <QApplication>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace velmora {

namespace {

void appendInLayout(const QLayout &layout, QList<QWidget *> &widgets)
{
    // Nested layouts are flattened in place, and items that hold neither a widget nor a layout,
    // such as spacers, are skipped.
    for (int index = 0; index < layout.count(); ++index) {
        QLayoutItem *item = layout.itemAt(index);
        if (QWidget *widget = item->widget())
            widgets << widget;
        else if (const QLayout *inner = item->layout())
            appendInLayout(*inner, widgets);
    }
}

/// Every widget under parent, each before its own children: children in the order of their layout,
/// then those outside any layout (a scroll area's viewport and what it shows) in the order made.
void appendDescendants(const QWidget &parent, QList<QWidget *> &widgets)
{
    QList<QWidget *> children;
    if (const QLayout *layout = parent.layout())
        appendInLayout(*layout, children);
    for (QObject *object : parent.children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !children.contains(child))
            children << child;
    }
    for (QWidget *child : std::as_const(children)) {
        // Windows parented here are left out, as are layout widgets whose parent is elsewhere, so
        // each widget is visited once, under its own parent.
        if (child->isWindow() || child->parentWidget() != &parent)
            continue;
        widgets << child;
        appendDescendants(*child, widgets);
    }
}

QList<QWidget *> seenOrder(const QWidget &scope)
{
    QList<QWidget *> widgets;
    appendDescendants(scope, widgets);
    return widgets;
}

bool takesTab(const QWidget &widget, const QWidget &scope)
{
    // A tab stop accepts tab focus, has no proxy to pass it on, shows once its window is shown (a
    // hidden ancestor hides it), and is enabled.
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget.focusProxy()
        && widget.isVisibleTo(scope.window()) && widget.isEnabled();
}

/// A placement put off while a popup of another window holds the keyboard; it is made when the focus
/// comes back to the target's window, as Qt hands it to whatever that window had before, unless the
/// user gives it to something else first.
class PendingPlacement : public QObject
{
public:
    static PendingPlacement &shared()
    {
        static auto *pending = new PendingPlacement(qApp);
        return *pending;
    }

    void put(QWidget &target)
    {
        m_target = &target;
        // Remembers what the window had focused at deferral, to tell Qt's own restore apart from a
        // later choice by the user.
        m_before = target.window()->focusWidget();
    }
    void drop(const QWidget &window)
    {
        // A placement made directly in the same window replaces the pending one, so the pending
        // one cannot override it later.
        if (m_target && m_target->window() == &window)
            m_target = nullptr;
    }

private:
    explicit PendingPlacement(QObject *parent)
        : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, &PendingPlacement::focusChanged);
    }

    void focusChanged(QWidget *, QWidget *now)
    {
        if (!m_target)
            return;
        QWidget *window = m_target->window();
        const QWidget *popup = QApplication::activePopupWidget();
        // Another window's popup still holds the keyboard, so the placement keeps waiting.
        if (popup && popup != window)
            return;
        // With no focus widget, the window counts as reached once it becomes the active window.
        const bool arrived = now ? now->window() == window : QApplication::activeWindow() == window;
        if (!arrived)
            return;
        const QPointer<QWidget> target = m_target;
        m_target = nullptr;
        // Applied only when Qt restored the earlier focus, or left none or a hidden widget; if the
        // user focused something else first, the placement is dropped.
        const bool restored = !now || now == m_before || !now->isVisible();
        if (restored && target->isVisible() && target->isEnabled())
            target->setFocus(Qt::OtherFocusReason);
    }

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_before;
};

} // namespace

bool KeyboardFocus::step(QWidget &scope, bool next)
{
    const QList<QWidget *> order = seenOrder(scope);
    QList<QWidget *> stops;
    for (QWidget *widget : order)
        if (takesTab(*widget, scope))
            stops << widget;
    if (stops.isEmpty())
        return false;

    // This is the stop used when the focus is outside the scope or the search runs off an end. For
    // example, stops A, B and C with C focused: next finds nothing after C and wraps to A.
    QWidget *target = next ? stops.first() : stops.last();
    const qsizetype at = order.indexOf(scope.window()->focusWidget());
    if (at >= 0) {
        // The search walks the full order from the focus widget, so it works even when the focused
        // widget is not itself a tab stop.
        for (qsizetype index = at + (next ? 1 : -1); index >= 0 && index < order.size(); index += next ? 1 : -1) {
            if (takesTab(*order[index], scope)) {
                target = order[index];
                break;
            }
        }
    }
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Every scroll area between the target and the scope scrolls it into view, innermost first.
    for (QWidget *ancestor = target->parentWidget(); ancestor && ancestor != &scope;
         ancestor = ancestor->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(ancestor))
            scroll->ensureWidgetVisible(target);
    }
    return true;
}

void KeyboardFocus::place(QWidget &target)
{
    const QWidget *popup = QApplication::activePopupWidget();
    // Deferred only while the target's window is active and a popup of another window holds the
    // keyboard; setting the focus then would be undone when the popup closes.
    if (popup && popup != target.window() && target.isActiveWindow()) {
        PendingPlacement::shared().put(target);
        return;
    }
    // Placing now cancels a pending placement for the same window, so it does not take the focus
    // back later.
    PendingPlacement::shared().drop(*target.window());
    target.setFocus(Qt::OtherFocusReason);
}

bool KeyboardFocus::isIn(const QWidget &part)
{
    const QWidget *focused = part.window()->focusWidget();
    // Looks only at the focus widget of part's window, so it can be true while a different window
    // is active.
    return focused && part.isAncestorOf(focused);
}

} // namespace velmora
