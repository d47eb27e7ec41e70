#pragma once

#include "VelmoraCaptureCore/app/SetupPermissions.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <memory>

namespace velmora::test {

/// Stand-in permissions: statuses the test sets, requests that answer as the test scripts them, and a
/// gate that holds the next request until the test opens it.
class FakeSetupPermissions final : public SetupPermissions
{
public:
    SetupStatus microphone = SetupStatus::pending;
    SetupStatus notifications = SetupStatus::pending;
    SetupStatus launchAtLogin = SetupStatus::pending;
    /// What a request turns the status into.
    SetupStatus microphoneAnswer = SetupStatus::satisfied;
    SetupStatus notificationsAnswer = SetupStatus::denied;
    SetupStatus launchAtLoginAnswer = SetupStatus::waiting;
    SetupStatus probeAnswer = SetupStatus::satisfied;
    QStringList calls;

    /// The next request waits until open() is called.
    void close()
    {
        m_gate = std::make_shared<QPromise<void>>();
        m_gate->start();
    }
    void open()
    {
        if (m_gate)
            m_gate->finish();
        m_gate.reset();
    }

    QCoro::Task<> refresh() override
    {
        calls << QStringLiteral("refresh");
        co_await pass();
    }
    SetupStatus microphoneStatus() const override { return microphone; }
    QCoro::Task<> requestMicrophone() override
    {
        calls << QStringLiteral("requestMicrophone");
        co_await pass();
        microphone = microphoneAnswer;
    }
    QCoro::Task<SetupStatus> checkSystemAudio() override
    {
        calls << QStringLiteral("checkSystemAudio");
        co_await pass();
        co_return probeAnswer;
    }
    SetupStatus notificationStatus() const override { return notifications; }
    QCoro::Task<> requestNotifications() override
    {
        calls << QStringLiteral("requestNotifications");
        co_await pass();
        notifications = notificationsAnswer;
    }
    SetupStatus launchAtLoginStatus() const override { return launchAtLogin; }
    QCoro::Task<> setLaunchAtLogin(bool enabled) override
    {
        calls << QStringLiteral("setLaunchAtLogin %1").arg(enabled);
        co_await pass();
        launchAtLogin = launchAtLoginAnswer;
    }

private:
    QCoro::Task<> pass()
    {
        if (auto gate = m_gate)
            co_await gate->future();
    }

    std::shared_ptr<QPromise<void>> m_gate;
};

} // namespace velmora::test
