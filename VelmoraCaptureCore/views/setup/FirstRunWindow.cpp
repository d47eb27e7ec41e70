#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"

#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunView.h"
#include "VelmoraCaptureCore/views/setup/SetupWindowModel.h"

#include "Platform/SettingsFile.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariant>

namespace velmora {

FirstRunWindow::FirstRunWindow(SetupWindowModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
}

FirstRunWindow::~FirstRunWindow()
{
    // The content's rows hold the setup model: the window goes first.
    m_window.reset();
}

FirstRunModel &FirstRunWindow::setupModel()
{
    if (!m_setup)
        m_setup = m_model.makeSetupModel();
    return *m_setup;
}

bool FirstRunWindow::showIfFirstRun()
{
    if (QVariant(SettingsFile::storedValue(setupModel().settingsFile(), shownKey).value_or(QString())).toBool())
        return false;
    show();
    return true;
}

void FirstRunWindow::show()
{
    FirstRunModel &setup = setupModel();
    // A settings file that cannot take it now shows the window again at the next launch.
    SettingsFile::storeValue(setup.settingsFile(), shownKey, QStringLiteral("true"));
    if (!m_window)
        build();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    FirstRunView::refresh(&setup, m_content);
}

void FirstRunWindow::build()
{
    // Titled and closable only: no minimise, no maximise, no resize. Closing hides it (it is not deleted
    // on close) and the same window comes back on the next show.
    m_window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setObjectName(QStringLiteral("firstRunWindow"));
    m_window->setWindowTitle(title);
    const QPointer<QWidget> window(m_window.get());
    m_content = new FirstRunView(m_model, *m_setup, [window] {
        if (window)
            window->close();
    });
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    m_window->setFixedSize(FirstRunView::width, FirstRunView::height);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->installEventFilter(this);
}

bool FirstRunWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Coming back from the desktop's settings shows what the user changed there.
    if (watched == m_window.get() && event->type() == QEvent::WindowActivate && m_setup)
        FirstRunView::refresh(m_setup.get(), m_content);
    // Only an Escape that no control took (the shortcut recorder cancels with it) reaches the window.
    if (watched == m_window.get() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            m_window->close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velmora
