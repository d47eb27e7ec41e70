#pragma once

#include "VelmoraCaptureCore/app/ShortcutNoticePosting.h"
#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"
#include "VelmoraCaptureCore/model/CaptureMode.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

/// What a release of the global shortcut does: start a visit when nothing records, end the recording
/// when something does, and tell the user by a notice when it did nothing or ended a recording. Holds no
/// state between releases; the application model builds one per release over its own services. GUI
/// thread.
class HotkeyController
{
public:
    using Milestone
        = std::function<void(const QString &category, const QString &message, const QMap<QString, QString> &data)>;

    /// The application model's side. Every closure is called only while the controller lives.
    struct Dependencies
    {
        std::function<QCoro::Task<>()> restoreSession;
        std::function<bool()> isSignedIn;
        std::function<bool()> isStarting;
        std::function<Recorder::State::Case()> phase;
        std::function<QCoro::Task<>(CaptureMode)> startVisit;
        std::function<QCoro::Task<>()> stopVisit;
        std::function<std::optional<QString>()> captureFault;
        /// Kept by a "Visit ended" notice still being posted after the controller is gone.
        std::shared_ptr<ShortcutNoticePosting> notice;
        std::function<void()> beep;
        /// CrashReporting::milestone when empty.
        Milestone milestone;
    };

    static inline const QString refusedTitle = QStringLiteral("Velmora didn't start recording");
    static inline const QString signedOutBody = QStringLiteral("Sign in to Velmora Capture from the tray first.");
    static inline const QString startFailedBody
        = QStringLiteral("Velmora couldn't start this visit. Open the menu for details.");
    static inline const QString endedTitle = QStringLiteral("Visit ended");
    static inline const QString endedBody = QStringLiteral("Velmora is saving and uploading the recording.");

    explicit HotkeyController(Dependencies dependencies);

    /// The milestone of a started listener, with the shortcut's status.
    void listenerStarted(SetupStatus status);
    /// One key release.
    QCoro::Task<> handleHotkey();
    /// Tells the user why nothing happened: the notice, or the beep when it could not be posted.
    QCoro::Task<> refuseHotkey(QString body, QString reason);

private:
    QCoro::Task<> startFromHotkey();
    void milestone(const QString &message, const QMap<QString, QString> &data = {}) const;

    Dependencies m_dependencies;
};

} // namespace velmora
