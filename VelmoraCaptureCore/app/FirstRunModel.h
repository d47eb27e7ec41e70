#pragma once

#include "VelmoraCaptureCore/app/SetupPermissions.h"
#include "VelmoraCaptureCore/app/SetupStep.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

/// The model behind the setup window's rows: the status of every step, one step's action at a time, and
/// a milestone for every answer. GUI thread.
class FirstRunModel final : public QObject
{
    Q_OBJECT

public:
    /// CrashReporting::milestone by default; tests hand in a recorder.
    using Milestone
        = std::function<void(const QString &category, const QString &message, const QMap<QString, QString> &data)>;

    /// Reads the system statuses once. settingsFile: where "firstRunShown" lives; the application's settings
    /// when empty (SettingsFile).
    FirstRunModel(std::shared_ptr<SetupPermissions> permissions, std::function<bool()> isSignedIn,
        std::function<bool()> isBusy, std::function<SetupStatus()> hotkeyStatus, QString settingsFile = {},
        Milestone milestone = {}, QObject *parent = nullptr);
    ~FirstRunModel() override;

    /// The last statuses read or answered.
    const SetupStatuses &readStatuses() const { return m_readStatuses; }
    /// readStatuses with sign-in and the shortcut read live.
    SetupStatuses statuses() const;
    /// The step whose action runs.
    std::optional<SetupStep> working() const { return m_working; }
    /// The last microphone request got no answer: no sound server answered, so the step stays pending
    /// and pressing its button again only asks again. Cleared once a reading answers.
    bool isMicrophoneUnanswered() const { return m_microphoneUnanswered; }
    /// For a row that performs a step of its own.
    void setWorking(std::optional<SetupStep> step);
    const QString &settingsFile() const { return m_settingsFile; }

    /// Re-reads microphone, notifications and login item; system audio keeps its last probe answer.
    void readSystemStatuses();
    /// The permissions' refresh, then readSystemStatuses().
    QCoro::Task<> refresh();
    /// Performs step's action and records the answer; does nothing while another action runs.
    QCoro::Task<> act(SetupStep step);
    /// Takes the shortcut's status after the user changed it, and records it.
    void refreshHotkey();

signals:
    void readStatusesChanged();
    void workingChanged();

private:
    void setStatus(SetupStep step, SetupStatus status);
    void setMicrophoneUnanswered(bool unanswered);
    void recordAnswer(SetupStep step);

    std::shared_ptr<SetupPermissions> m_permissions;
    std::function<bool()> m_isSignedIn;
    std::function<bool()> m_isBusy;
    std::function<SetupStatus()> m_hotkeyStatus;
    QString m_settingsFile;
    Milestone m_milestone;
    SetupStatuses m_readStatuses;
    std::optional<SetupStep> m_working;
    bool m_microphoneUnanswered = false;
};

} // namespace velmora
