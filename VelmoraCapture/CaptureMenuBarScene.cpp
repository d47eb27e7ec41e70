#include "VelmoraCapture/CaptureMenuBarScene.h"

#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"
#include "VelmoraCaptureCore/views/kit/MotionPreference.h"
#include "VelmoraCaptureCore/views/popover/MenuBarStatusTitle.h"
#include "VelmoraCaptureCore/views/popover/PopoverModel.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"

#include <QIcon>

namespace velmora {

CaptureMenuBarScene::CaptureMenuBarScene(
    PopoverModel &model, std::function<void()> terminate, std::optional<bool> hasTray)
    : m_model(model)
    , m_terminate(std::move(terminate))
{
    // Both ask the desktop once, so that the answers are in before the popover first opens.
    DesktopAppearance::follow();
    MotionPreference::shared();
    const bool tray = hasTray.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (tray) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                popover().toggle(m_tray->geometry());
        });
    }
    connect(&model, &PopoverModel::changed, this, &CaptureMenuBarScene::refreshIcon);
    connect(&model, &PopoverModel::activationRequested, this, &CaptureMenuBarScene::activate);
    refreshIcon();
    if (m_tray)
        m_tray->show();
    else
        popover().present(QRect());
}

CaptureMenuBarScene::~CaptureMenuBarScene() = default;

PopoverWindow &CaptureMenuBarScene::popover() const
{
    if (!m_popover) {
        m_popover = std::make_unique<PopoverWindow>(
            m_model, m_tray ? PopoverWindow::Form::popup : PopoverWindow::Form::window, m_terminate);
        m_popover->setAccessibleName(m_title);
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
    popover().present(m_tray ? m_tray->geometry() : QRect());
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
