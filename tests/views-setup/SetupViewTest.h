/*
 * A gtest fixture shared by the setup window's widget tests. SetUp fixes the default locale to US
 * English so that texts compare exactly. model() lazily builds one StandInSetupWindowModel over a
 * settings.ini in the test's own temporary directory. Static helpers find named children, test
 * visibility and click with the left button.
 */
#pragma once

#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "tools/screen-renderer/StandInSetupWindowModel.h"

#include <QAbstractButton>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace velmora::test {

/// Widget tests of the setup window over stand-in values, with the shortcut and "firstRunShown" in a
/// settings file of the test's own.
class SetupViewTest : public ::testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    QString settingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

    StandInSetupWindowModel &model()
    {
        // Created on first use, so a test may call model() or permissions() to set values before
        // build(), and every later call gets that same model.
        if (!m_model)
            m_model = std::make_unique<StandInSetupWindowModel>(settingsFile());
        return *m_model;
    }
    StandInSetupPermissions &permissions() { return *model().permissions; }

    // Searches every descendant of root, not only direct children; a missing or wrongly typed
    // child throws std::runtime_error naming it.
    template<typename Child = QWidget> static Child &find(const QObject &root, const QString &name)
    {
        auto *child = root.findChild<Child *>(name);
        if (!child)
            throw std::runtime_error("no widget named " + name.toStdString());
        return *child;
    }
    // isVisible is true only when the widget and all its ancestors are shown, so a widget inside a
    // hidden parent counts as not shown.
    static bool shows(const QWidget &widget) { return widget.isVisible(); }
    static void click(QWidget &widget) { QTest::mouseClick(&widget, Qt::LeftButton); }
    static void settle() { QTest::qWait(20); }

    // Declared before m_model, so the model is destroyed before the directory holding its settings
    // file is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<StandInSetupWindowModel> m_model;
};

} // namespace velmora::test
