#pragma once

#include "Platform/CrashReport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

/// What the fatal-signal handler wrote when an earlier run crashed, read back at the next launch and
/// turned into an event.
struct CrashRecord
{
    int signal = 0;
    int code = 0;
    quint64 address = 0;
    qint64 pid = 0;
    QDateTime time;
    QString release;
    QString environment;
    QString sessionID;
    QString user;
    /// Innermost first.
    QList<quint64> frames;
    QList<CrashReport::Image> images;
    /// Whether the handler got to the last line.
    bool complete = false;

    /// Nothing when the text names no signal (an empty record: the run did not crash).
    static std::optional<CrashRecord> parse(const QByteArray &text);

    /// "SIGSEGV", "SIGABRT", … ("signal 42" for others).
    static QString signalName(int signal);
    /// A fatal event with the signal as its exception and the recorded stack.
    CrashReport::Event event() const;
};

} // namespace velmora
