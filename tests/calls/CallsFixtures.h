#pragma once

#include "Platform/ProcessAudioState.h"
#include "VelmoraCaptureCore/calls/CallPromptNotifying.h"

#include "Platform/CrashReportingClient.h"

#include "support/Coro.h"
#include "support/TemporaryDataHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace velmora::test {

/// A stand-in video-call application on the test audio server (tests/calls/client): one client that
/// records, plays, or both, under the Linux identity given (its binary name as it declares it).
class CallClient
{
public:
    CallClient(const QString &binary, const QStringList &streams)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_PROP"), QStringLiteral("application.process.binary=") + binary);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VELMORA_TEST_CALL_CLIENT), streams);
        m_ready = expect(QStringLiteral("ready"));
    }
    ~CallClient() { stop(); }
    CallClient(const CallClient &) = delete;
    CallClient &operator=(const CallClient &) = delete;

    bool isReady() const { return m_ready; }
    bool cork() { return command("cork", QStringLiteral("corked")); }
    bool uncork() { return command("uncork", QStringLiteral("uncorked")); }
    /// Corks and uncorks every stream count times in a row, as fast as the server answers.
    bool burst(int count)
    {
        return command(QByteArray("burst ") + QByteArray::number(count), QStringLiteral("burst done"));
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    bool command(const QByteArray &text, const QString &answer)
    {
        m_process.write(text + '\n');
        return expect(answer);
    }
    bool expect(const QString &line)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            while (m_process.canReadLine())
                if (QString::fromUtf8(m_process.readLine()).trimmed() == line)
                    return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            // Keeps the GUI thread's coroutines going while the client gets ready.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_process.waitForReadyRead(5);
        }
        return false;
    }

    QProcess m_process;
    bool m_ready = false;
};

/// The snapshots a monitor delivered, with their arrival times on the monotonic clock; thread-safe.
class SnapshotLog
{
public:
    using Clock = std::chrono::steady_clock;
    struct Entry
    {
        Clock::time_point at;
        std::vector<ProcessAudioState> states;
    };

    void add(std::vector<ProcessAudioState> states)
    {
        std::lock_guard guard(m_lock);
        m_entries.push_back({ Clock::now(), std::move(states) });
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard guard(m_lock);
        return m_entries;
    }
    std::size_t size() const
    {
        std::lock_guard guard(m_lock);
        return m_entries.size();
    }
    bool waitForSize(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return waitUntil([&] { return size() >= count; }, timeout);
    }
    /// Waits for a snapshot that satisfies condition; answers whether one came.
    bool waitFor(const std::function<bool(const std::vector<ProcessAudioState> &)> &condition,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return waitUntil(
            [&] {
                for (const Entry &entry : entries())
                    if (condition(entry.states))
                        return true;
                return false;
            },
            timeout);
    }

private:
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

inline std::vector<ProcessAudioState> entriesFor(const std::vector<ProcessAudioState> &states, const QString &bundleID)
{
    std::vector<ProcessAudioState> result;
    for (const ProcessAudioState &state : states)
        if (state.bundleID == bundleID)
            result.push_back(state);
    return result;
}

/// A notifier that records what it is asked and answers as told.
class FakeNotifier final : public CallPromptNotifying
{
public:
    struct Post
    {
        CallPrompt prompt;
        bool silent = false;
    };

    std::vector<Post> posts;
    std::vector<CallPrompt::Kind> withdrawals;
    bool denied = false;
    bool transient = false;
    std::optional<bool> authorized;
    bool available = true;
    bool delivered = true;
    int refreshes = 0;
    int requests = 0;
    OnResponse onResponse;

    void setOnResponse(OnResponse response) override { onResponse = std::move(response); }
    bool isDenied() const override { return denied; }
    bool isTransient() const override { return transient; }
    std::optional<bool> isAuthorized() const override { return authorized; }
    bool isAvailable() const override { return available; }
    QCoro::Task<void> post(CallPrompt prompt, bool silent) override
    {
        posts.push_back({ std::move(prompt), silent });
        co_return;
    }
    QCoro::Task<bool> requestAuthorization() override
    {
        ++requests;
        co_return authorized.value_or(false);
    }
    void configure() override { }
    void withdraw(CallPrompt::Kind kind) override { withdrawals.push_back(kind); }
    QCoro::Task<void> refreshAuthorization() override
    {
        ++refreshes;
        co_return;
    }
    QCoro::Task<bool> isDelivered(CallPrompt::Kind) override { co_return delivered; }
};

/// The crash-reporting client running for as long as it lives, so that breadcrumbs are kept and can be read.
class Breadcrumbs
{
public:
    Breadcrumbs()
    {
        CrashReportingClient::Options options;
        // An address nothing answers on: breadcrumbs are kept, sending fails quietly.
        options.dsn = QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:1/42");
        options.enableLogs = true;
        CrashReportingClient::start(options, m_home.path() + QStringLiteral("/CrashReports"));
    }
    ~Breadcrumbs() { CrashReportingClient::shutdown(); }
    Breadcrumbs(const Breadcrumbs &) = delete;
    Breadcrumbs &operator=(const Breadcrumbs &) = delete;

    /// The data of every breadcrumb with message, oldest first, as text maps.
    QList<QMap<QString, QString>> with(const QString &message) const
    {
        QList<QMap<QString, QString>> found;
        for (const auto &crumb : CrashReportingClient::current()->breadcrumbs()) {
            if (crumb.message != message || crumb.category != u"call")
                continue;
            QMap<QString, QString> data;
            if (crumb.data)
                for (auto it = crumb.data->cbegin(); it != crumb.data->cend(); ++it)
                    data.insert(it.key(), it.value().toString());
            found << data;
        }
        return found;
    }
    /// The messages of all call breadcrumbs, oldest first.
    QStringList messages() const
    {
        QStringList found;
        for (const auto &crumb : CrashReportingClient::current()->breadcrumbs())
            if (crumb.category == u"call" && crumb.message)
                found << *crumb.message;
        return found;
    }

private:
    TemporaryDataHome m_home;
};

} // namespace velmora::test
