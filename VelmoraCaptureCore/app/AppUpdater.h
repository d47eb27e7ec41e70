#pragma once

#include "Platform/UpdateController.h"
#include "VelmoraCaptureCore/app/VisitAwareUpdaterDelegate.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

/// The update model the views read: whether "Check Now…" may run, whether an update notice waits for a
/// visit to end, and the update announced to the user. Without a controller (a build without update
/// entries) nothing is ever checked and canCheckForUpdates stays false. GUI thread only.
class AppUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool isInstallPostponed READ isInstallPostponed NOTIFY isInstallPostponedChanged)
    Q_PROPERTY(QString updateNotice READ updateNotice NOTIFY announcedUpdateChanged)

public:
    using VisitInProgress = VisitAwareUpdaterDelegate::VisitInProgress;
    using ControllerFactory = std::function<std::unique_ptr<UpdateController>(UpdateController::Delegate &)>;

    /// Cheap: the controller is made by start(). isVisitInProgress: true while the recorder captures or
    /// mixes.
    explicit AppUpdater(VisitInProgress isVisitInProgress,
        ControllerFactory makeController = &UpdateController::fromBundle, QObject *parent = nullptr);
    ~AppUpdater() override;

    /// Makes the controller once (none for a build without update entries) and mirrors its can-check flag.
    void start();
    /// "Check Now…": asks the controller for a check; nothing without one.
    void checkForUpdates();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool isInstallPostponed() const { return m_isInstallPostponed; }
    UpdateController *controller() const { return m_controller.get(); }
    VisitAwareUpdaterDelegate &delegate() { return m_delegate; }

    /// The newer version the user has been told about; absent until one was announced.
    const std::optional<UpdateController::Update> &announcedUpdate() const { return m_announcedUpdate; }
    /// "Velmora Capture <version> is available at <url>."; empty while there is none.
    QString updateNotice() const;

signals:
    void canCheckForUpdatesChanged();
    void isInstallPostponedChanged();
    void announcedUpdateChanged();
    /// A check was refused, or the feed could not be fetched or was rejected.
    void checkFailed(const QString &message);

private:
    void setCanCheckForUpdates(bool value);
    void setInstallPostponed(bool value);

    VisitAwareUpdaterDelegate m_delegate;
    ControllerFactory m_makeController;
    std::unique_ptr<UpdateController> m_controller;
    bool m_canCheckForUpdates = false;
    bool m_isInstallPostponed = false;
    std::optional<UpdateController::Update> m_announcedUpdate;
};

} // namespace velmora
