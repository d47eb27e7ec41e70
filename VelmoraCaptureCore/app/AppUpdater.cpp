/*
 * Wraps an optional update controller for the views, mirroring its can-check flag, announced
 * update and failed checks into Qt properties and signals. start() makes the controller from the
 * factory and hands it the visit-aware delegate. The delegate reports postponement changes back
 * through a callback guarded by a QPointer. Without a controller, checks do nothing and the
 * can-check flag stays false.
 */
#include "VelmoraCaptureCore/app/AppUpdater.h"

#include "Platform/Log.h"
#include "Platform/Observable.h"

#include <QPointer>

namespace velmora {

AppUpdater::AppUpdater(VisitInProgress isVisitInProgress, ControllerFactory makeController, QObject *parent)
    : QObject(parent)
    , m_delegate(std::move(isVisitInProgress))
    , m_makeController(std::move(makeController))
{
    QPointer<AppUpdater> self(this);
    // The QPointer makes a postponement report that arrives after the updater is gone do nothing.
    m_delegate.onPostponementChange = [self](bool postponed) {
        if (self)
            self->setInstallPostponed(postponed);
    };
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::start()
{
    // Returns at once if a controller already exists or the factory has been used up.
    if (m_controller || !m_makeController)
        return;
    m_controller = m_makeController(m_delegate);
    // Made once: a build without a controller does not ask again.
    m_makeController = nullptr;
    if (!m_controller)
        return;
    connect(m_controller.get(), &UpdateController::canCheckForUpdatesChanged, this, &AppUpdater::setCanCheckForUpdates);
    connect(
        m_controller.get(), &UpdateController::updateAnnounced, this, [this](const UpdateController::Update &update) {
            // assignIfChanged emits only when the announced update differs from the one held.
            assignIfChanged(m_announcedUpdate, update, [this] { emit announcedUpdateChanged(); });
        });
    connect(m_controller.get(), &UpdateController::checkFailed, this, [this](const UpdateController::Error &error) {
        qCInfo(lcAppUpdater).noquote() << "Update check failed:" << error.domain << error.code << error.message;
        emit checkFailed(error.message);
    });
    // Seeds the flag with the controller's current value, because the connection above only
    // delivers later changes.
    setCanCheckForUpdates(m_controller->canCheckForUpdates());
}

void AppUpdater::checkForUpdates()
{
    if (m_controller)
        m_controller->checkForUpdates();
}

QString AppUpdater::updateNotice() const
{
    if (!m_announcedUpdate)
        return {};
    return QStringLiteral("Velmora Capture %1 is available at %2.")
        .arg(m_announcedUpdate->version, m_announcedUpdate->url.toString());
}

void AppUpdater::setCanCheckForUpdates(bool value)
{
    assignIfChanged(m_canCheckForUpdates, value, [this] { emit canCheckForUpdatesChanged(); });
}

void AppUpdater::setInstallPostponed(bool value)
{
    assignIfChanged(m_isInstallPostponed, value, [this] { emit isInstallPostponedChanged(); });
}

} // namespace velmora
