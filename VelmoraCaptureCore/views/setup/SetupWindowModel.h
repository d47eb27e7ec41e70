#pragma once

#include "VelmoraCaptureCore/app/LaunchPreflight.h"
#include "VelmoraCaptureCore/diagnostics/SystemSettingsPane.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class FirstRunModel;
class KeyboardShortcuts;
class SignInSession;

/// What the setup window reads of the application and the operations it calls, through one narrow face
/// so that the window can be drawn and tested over stand-in values. AppSetupWindowModel is the
/// application's. GUI thread.
class SetupWindowModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Builds the setup model; the window's owner calls it once and keeps the result.
    virtual std::unique_ptr<FirstRunModel> makeSetupModel() = 0;
    virtual QList<LaunchPreflight::Problem> preflightProblems() const = 0;
    virtual SignInSession &signInSession() = 0;
    /// The component the shortcut recorder records into.
    virtual KeyboardShortcuts &shortcuts() = 0;
    /// A visit or a dictation is being recorded (not mixing).
    virtual bool isCapturing() const = 0;
    /// The last failure to turn on start at login; cleared by the setup model's refresh.
    virtual std::optional<QString> loginItemError() const = 0;
    /// Opens the desktop's settings on pane.
    virtual void openSettings(SystemSettingsPane pane) = 0;
    /// Whether the desktop has a settings program to open pane with; without one a row says where to go.
    virtual bool canOpenSettings(SystemSettingsPane pane) const = 0;

signals:
    /// Whether a user is signed in, the shortcut, the recorder's phase or the login-item error may have
    /// changed.
    void changed();
    /// The launch problems changed; launch preflight answers some time after the start.
    void preflightProblemsChanged();
};

} // namespace velmora
