#pragma once

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "tests/support/QStringPrinter.h"

#include <QApplication>
#include <QTimeZone>
#include <QWidget>

#include <gtest/gtest.h>

namespace velmora::test {

/// The child named name; fails the test when there is none.
template<typename T = QWidget> T *child(const QWidget *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
}

/// Whether the widget would show with its window: it and every ancestor up to top are not hidden.
inline bool shows(const QWidget *widget, const QWidget *top)
{
    for (const QWidget *w = widget; w && w != top; w = w->parentWidget())
        if (w->isHidden())
            return false;
    return widget != nullptr;
}

inline QString text(const QWidget *parent, const QString &name)
{
    if (auto *label = parent->findChild<QLabel *>(name))
        return label->text();
    if (auto *button = parent->findChild<QAbstractButton *>(name))
        return button->text();
    ADD_FAILURE() << "no " << name.toStdString();
    return {};
}

inline void click(const QWidget *parent, const QString &name)
{
    auto *button = child<QAbstractButton>(parent, name);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    button->click();
}

inline void settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

} // namespace velmora::test
