#pragma once

#include <QApplication>
#include <QLocale>
#include <QWidget>

#include <gtest/gtest.h>

namespace velmora::test {

/// Widget tests under a pinned locale, each view shown in a host window of the popover's width.
class ViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        host.resize(308, 600);
    }
    void TearDown() override { QLocale::setDefault(previous); }

    /// Places view in the host, shows it and lets the layout settle.
    template<typename View> View &place(View *view)
    {
        // A view that hid itself stays hidden, as it would in its owner's layout.
        const bool hidden = view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide);
        view->setParent(&host);
        view->setGeometry(0, 0, 308, 600);
        host.show();
        if (!hidden)
            view->show();
        QApplication::processEvents();
        return *view;
    }

    template<typename Child = QWidget> Child &find(const QWidget &root, const char *name) const
    {
        auto *child = root.findChild<Child *>(QString::fromLatin1(name));
        if (!child)
            throw std::runtime_error(std::string("no widget named ") + name);
        return *child;
    }

    /// Shown on screen: the widget and every ancestor up to the host.
    static bool shows(const QWidget &widget) { return widget.isVisible(); }

    QWidget host;

private:
    QLocale previous;
};

} // namespace velmora::test
