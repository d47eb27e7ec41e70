#pragma once

#include "VelmoraCaptureCore/app/SystemPermissions.h"
#include "VelmoraCaptureCore/views/popover/SessionSignIn.h"
#include "VelmoraCaptureCore/views/setup/SetupWindowModel.h"

#include <functional>

namespace velmora {

class AppModel;

/// The setup window's face of the application model, which outlives it.
class AppSetupWindowModel final : public SetupWindowModel
{
    Q_OBJECT

public:
    /// Start at login as the setup sees it: the login item model's operations and its last error. Empty
    /// parts read as "not registered, no error" and do nothing.
    struct LoginItem
    {
        SystemPermissions::LoginItem operations;
        std::function<std::optional<QString>()> error;
    };

    /// shortcuts: the application's shortcut component when null.
    explicit AppSetupWindowModel(
        AppModel &model, LoginItem loginItem = {}, KeyboardShortcuts *shortcuts = nullptr, QObject *parent = nullptr);

    std::unique_ptr<FirstRunModel> makeSetupModel() override;
    QList<LaunchPreflight::Problem> preflightProblems() const override;
    SignInSession &signInSession() override { return m_signIn; }
    KeyboardShortcuts &shortcuts() override { return m_shortcuts; }
    bool isCapturing() const override;
    std::optional<QString> loginItemError() const override;
    void openSettings(SystemSettingsPane pane) override;

    /// Call when the login item's error changed (the login item model's change signal).
    void loginItemChanged() { emit changed(); }

private:
    AppModel &m_model;
    LoginItem m_loginItem;
    KeyboardShortcuts &m_shortcuts;
    SessionSignIn m_signIn;
};

} // namespace velmora
