#pragma once

#include "Platform/CrashReportingClient.h"

#include <QList>

#include <functional>
#include <mutex>

namespace velmora::test {

/// Keeps what passes a client's before-send callbacks, after the callbacks given (if any) ran.
class ClientRecorder
{
public:
    void attach(CrashReportingClient::Options &options)
    {
        auto event = options.beforeSend;
        auto log = options.beforeSendLog;
        options.beforeSend = [this, event](CrashReport::Event value) {
            if (event)
                value = event(std::move(value));
            std::lock_guard guard(m_lock);
            m_events.append(value);
            return value;
        };
        options.beforeSendLog = [this, log](CrashReport::LogEntry value) {
            if (log)
                value = log(std::move(value));
            std::lock_guard guard(m_lock);
            m_entries.append(value);
            return value;
        };
    }

    QList<CrashReport::Event> events() const
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    QList<CrashReport::LogEntry> entries() const
    {
        std::lock_guard guard(m_lock);
        return m_entries;
    }

private:
    mutable std::mutex m_lock;
    QList<CrashReport::Event> m_events;
    QList<CrashReport::LogEntry> m_entries;
};

} // namespace velmora::test
