#pragma once

#include "VelmoraCaptureCore/views/popover/MenuBarIcon.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class PopoverModel;
class PopoverWindow;
class TrayHostWatcher;

/// The application's place on the desktop: the tray icon, whose picture and tooltip tell the
/// application's state and whose click opens the popover; on a desktop without a tray, the popover's
/// content as a small ordinary window, shown at launch, until a tray appears (a panel started after the
/// application at login): then the icon goes there and the window gives way to the tray's popover,
/// with all it holds. activate() shows it either way. With a tray the popover is built when it is first
/// wanted: most of a working day nobody opens it, and its widgets and fonts would otherwise be held from
/// the start. A double click on the icon is one gesture: it opens or closes the popover once.
class CaptureMenuBarScene : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY iconChanged)

public:
    /// hasTray: whether the desktop has a tray, for good; when not given, asked of the desktop, which
    /// is then watched for a tray that appears later. The model outlives the scene.
    explicit CaptureMenuBarScene(
        PopoverModel &model, std::function<void()> terminate = {}, std::optional<bool> hasTray = std::nullopt);
    ~CaptureMenuBarScene() override;

    MenuBarIcon iconState() const { return m_icon; }
    QString statusTitle() const;
    /// None without a tray.
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    /// Builds the popover when it is not built yet.
    PopoverWindow &popover() const;

    static QIcon icon(MenuBarIcon state);

public slots:
    /// Shows the popover: under the tray icon, or the window raised.
    void activate();
    /// Puts the icon in the tray that has appeared; the popover becomes the tray's.
    void moveToTray();

signals:
    void iconChanged();
    void movedToTray();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeTrayIcon();
    void refreshIcon();
    /// Whether a left click at the global position at follows the previous one on the icon or outside
    /// the popup as a double click's second click does; notes it as the previous one. A click of another
    /// button, or an activation, ends the gesture.
    bool continuesClick(const QPoint &at);

    PopoverModel &m_model;
    std::function<void()> m_terminate;
    std::unique_ptr<TrayHostWatcher> m_trayHost;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    mutable std::unique_ptr<PopoverWindow> m_popover;
    MenuBarIcon m_icon = MenuBarIcon::idle;
    QString m_title;
    QElapsedTimer m_lastClick;
    QPoint m_lastClickAt;
};

} // namespace velmora
