#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace velmora::test {

/// The widgets Tab gives the focus to in window, in order, once round. The window must be active.
inline QList<QWidget *> tabStops(QWidget &window)
{
    QList<QWidget *> stops;
    for (int presses = 0; presses < 100; ++presses) {
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : &window, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        if (!next || stops.contains(next))
            break;
        stops << next;
    }
    return stops;
}

/// Whether widget looks different with the focus than without, judged on its parent's picture so that
/// a ring drawn by a backdrop around it counts.
inline bool showsFocus(QWidget &widget)
{
    QWidget *area = widget.parentWidget() ? widget.parentWidget() : &widget;
    widget.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage focused = area->grab().toImage();
    widget.clearFocus();
    QApplication::processEvents();
    const QImage plain = area->grab().toImage();
    return focused != plain;
}

/// A name for failure messages: the object name, else the class.
inline std::string describe(const QWidget *widget)
{
    if (!widget)
        return "nothing";
    const QString name = widget->objectName();
    return (name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name).toStdString();
}

/// Every Tab stop of window is a visible control that shows the focus; none is a scrolling area,
/// which draws nothing for it. Answers the stops for further checks.
inline QList<QWidget *> expectVisibleTabStops(QWidget &window)
{
    const QList<QWidget *> stops = tabStops(window);
    EXPECT_FALSE(stops.isEmpty());
    for (QWidget *stop : stops) {
        EXPECT_EQ(qobject_cast<QAbstractScrollArea *>(stop), nullptr) << describe(stop);
        EXPECT_FALSE(stop->parentWidget() && qobject_cast<QAbstractScrollArea *>(stop->parentWidget()))
            << describe(stop) << " is a scrolling area's viewport";
        EXPECT_TRUE(stop->isVisible()) << describe(stop);
        EXPECT_TRUE(showsFocus(*stop)) << describe(stop) << " shows no focus";
    }
    return stops;
}

} // namespace velmora::test
