#pragma once

#include "VelmoraCaptureCore/views/popover/SessionSignIn.h"
#include "VelmoraCaptureCore/views/setup/SetupWindowModel.h"

namespace velmora {

class AppModel;

/// The setup window's face of the application model, which outlives it.
class AppSetupWindowModel final : public SetupWindowModel
{
    Q_OBJECT

public:
    /// shortcuts: the application's shortcut component when null.
    explicit AppSetupWindowModel(AppModel &model, KeyboardShortcuts *shortcuts = nullptr, QObject *parent = nullptr);

    std::unique_ptr<FirstRunModel> makeSetupModel() override;
    QList<LaunchPreflight::Problem> preflightProblems() const override;
    SignInSession &signInSession() override { return m_signIn; }
    KeyboardShortcuts &shortcuts() override { return m_shortcuts; }
    bool isCapturing() const override;
    std::optional<QString> loginItemError() const override;
    void openSettings(SystemSettingsPane pane) override;
    bool canOpenSettings(SystemSettingsPane pane) const override;

private:
    AppModel &m_model;
    KeyboardShortcuts &m_shortcuts;
    SessionSignIn m_signIn;
};

} // namespace velmora
