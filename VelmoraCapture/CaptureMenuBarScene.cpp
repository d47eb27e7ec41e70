#include "VelmoraCapture/CaptureMenuBarScene.h"

#include "VelmoraCapture/TrayHostWatcher.h"

#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"
#include "VelmoraCaptureCore/views/kit/MotionPreference.h"
#include "VelmoraCaptureCore/views/popover/MenuBarStatusTitle.h"
#include "VelmoraCaptureCore/views/popover/PopoverModel.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QStyleHints>

namespace velmora {

CaptureMenuBarScene::CaptureMenuBarScene(
    PopoverModel &model, std::function<void()> terminate, std::optional<bool> hasTray)
    : m_model(model)
    , m_terminate(std::move(terminate))
{
    // Both ask the desktop once, so that the answers are in before the popover first opens.
    DesktopAppearance::follow();
    MotionPreference::shared();
    bool tray = hasTray.value_or(false);
    if (!hasTray) {
        m_trayHost = std::make_unique<TrayHostWatcher>();
        tray = m_trayHost->isAvailable();
        if (tray)
            m_trayHost.reset();
        else
            connect(m_trayHost.get(), &TrayHostWatcher::appeared, this, &CaptureMenuBarScene::moveToTray);
    }
    if (tray)
        makeTrayIcon();
    connect(&model, &PopoverModel::changed, this, &CaptureMenuBarScene::refreshIcon);
    connect(&model, &PopoverModel::activationRequested, this, &CaptureMenuBarScene::activate);
    refreshIcon();
    if (m_tray)
        m_tray->show();
    else
        popover().present(QRect());
}

CaptureMenuBarScene::~CaptureMenuBarScene() = default;

void CaptureMenuBarScene::makeTrayIcon()
{
    m_tray = std::make_unique<QSystemTrayIcon>();
    // A tray host reports a double click's first click as Trigger and its second as DoubleClick, some
    // hosts every click as Trigger: only the first click of the gesture toggles.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            if (!continuesClick(QCursor::pos()))
                popover().toggle(m_tray->geometry());
        } else if (reason != QSystemTrayIcon::DoubleClick) {
            m_lastClick.invalidate();
        }
    });
}

void CaptureMenuBarScene::moveToTray()
{
    if (m_tray)
        return;
    // Deleted later: this may run inside the watcher's own signal.
    if (m_trayHost)
        m_trayHost.release()->deleteLater();
    makeTrayIcon();
    m_tray->setIcon(icon(m_icon));
    m_tray->setToolTip(m_title.toHtmlEscaped());
    if (m_popover) {
        m_popover->setForm(PopoverWindow::Form::popup);
        m_popover->installEventFilter(this);
    }
    m_tray->show();
    emit movedToTray();
}

PopoverWindow &CaptureMenuBarScene::popover() const
{
    if (!m_popover) {
        m_popover = std::make_unique<PopoverWindow>(
            m_model, m_tray ? PopoverWindow::Form::popup : PopoverWindow::Form::window, m_terminate);
        m_popover->setAccessibleName(m_title);
        if (m_tray)
            m_popover->installEventFilter(const_cast<CaptureMenuBarScene *>(this));
    }
    return *m_popover;
}

QString CaptureMenuBarScene::statusTitle() const
{
    return m_title;
}

QIcon CaptureMenuBarScene::icon(MenuBarIcon state)
{
    return QIcon::fromTheme(menuBarIconThemeName(state), QIcon(menuBarIconFallbackPath(state)));
}

void CaptureMenuBarScene::activate()
{
    m_lastClick.invalidate();
    popover().present(m_tray ? m_tray->geometry() : QRect());
}

bool CaptureMenuBarScene::continuesClick(const QPoint &at)
{
    const QStyleHints *hints = QGuiApplication::styleHints();
    bool continues = false;
    if (m_lastClick.isValid())
        continues = m_lastClick.restart() < hints->mouseDoubleClickInterval()
            && (at - m_lastClickAt).manhattanLength() <= hints->mouseDoubleClickDistance();
    else
        m_lastClick.start();
    m_lastClickAt = at;
    return continues;
}

bool CaptureMenuBarScene::eventFilter(QObject *watched, QEvent *event)
{
    // The open popup takes every click, the icon's too, and closes on one outside it: the second click
    // of the double click that opened it would close it again.
    if (watched == m_popover.get()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_popover->rect().contains(mouse->position().toPoint()))
            return false;
        if (mouse->button() != Qt::LeftButton)
            m_lastClick.invalidate();
        else if (continuesClick(mouse->globalPosition().toPoint()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void CaptureMenuBarScene::refreshIcon()
{
    const MenuBarIcon state = menuBarIconState(m_model.captureFault().has_value(),
        !m_model.preflightProblems().isEmpty(), m_model.recorderState().kind(), m_model.effectiveSummary());
    const QString title = menuBarStatusTitle(m_model.isPaused(), state);
    if (state == m_icon && title == m_title && !m_title.isEmpty())
        return;
    const bool iconChanged = state != m_icon || m_title.isEmpty();
    m_icon = state;
    m_title = title;
    if (m_tray) {
        if (iconChanged)
            m_tray->setIcon(icon(state));
        // Tool tips are rich text when they look like it; the title is ours, but stays plain all the same.
        m_tray->setToolTip(title.toHtmlEscaped());
    }
    if (m_popover)
        m_popover->setAccessibleName(title);
    emit this->iconChanged();
}

} // namespace velmora
