#pragma once

#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"

#include <QWidget>

#include <functional>

class QCheckBox;

namespace velmora {

class CaptureButton;
class CaptureLabel;
class SettingsAction;
class SettingsModel;
class SettingsRow;

/// The settings screen: "Recording" (the visit shortcut, call prompts, notes), "Startup" (launch at
/// login), "Troubleshooting" (recordings folder, issues, permissions, updates), and for superusers the
/// developer section. Clears an old login-item failure and reads the login item and the notification
/// settings again each time it is shown.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        /// Stranded files plus problem groups, as counted when the route was opened.
        int issueCount = 0;
        /// Opens the setup window, where the shortcut is recorded and permissions are checked.
        std::function<void()> presentFirstRun;
        std::function<void(CaptureRoute)> navigate;
        /// Builds the developer section; shown only while the account is a superuser. Empty: none.
        std::function<QWidget *()> developerSection;
    };

    /// The model outlives the view.
    SettingsView(SettingsModel &model, Actions actions, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *section(const QString &title, const QList<QWidget *> &rows);
    void present();

    SettingsModel &m_model;
    Actions m_actions;
    CaptureButton *m_shortcut;
    CaptureLabel *m_shortcutNote;
    CaptureLabel *m_callPromptsNote;
    CaptureLabel *m_callPromptsPlace;
    SettingsAction *m_callPromptsLink = nullptr;
    QCheckBox *m_launchAtLogin;
    QWidget *m_approvalNote;
    CaptureButton *m_openLoginItems = nullptr;
    CaptureLabel *m_loginError;
    SettingsAction *m_checkNow;
    SettingsRow *m_updates = nullptr;
    QWidget *m_developer = nullptr;
};

} // namespace velmora
