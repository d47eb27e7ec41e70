#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace velmora::test {

/// True inside scripts/test-services, which starts the real services the integration tests need.
inline bool servicesRunning()
{
    return qEnvironmentVariableIsSet("VELMORA_TEST_SERVICES");
}

#define VELMORA_REQUIRE_SERVICES()                                                                                    \
    do {                                                                                                               \
        if (!::velmora::test::servicesRunning())                                                                       \
            GTEST_SKIP() << "needs the services of scripts/test-services";                                            \
    } while (0)

/// Runs a program to completion with an argument vector; returns its standard output.
inline QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

/// Makes "speakers" the default sink again, and puts the harness's silent players back on the sinks they
/// feed: a change of the default sink carries along the streams of the old default that named no sink.
inline void restoreDefaultSink()
{
    run(QStringLiteral("pactl"), { QStringLiteral("set-default-sink"), QStringLiteral("speakers") });
    const QStringList inputs = run(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") })
                                   .split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts);
    for (const QString &input : inputs) {
        const QString id = input.section(u'\n', 0, 0).trimmed();
        const qsizetype at = input.indexOf(QStringLiteral("application.name = \"silence-"));
        if (at < 0)
            continue;
        const qsizetype from = input.indexOf(u'-', at) + 1;
        const QString sink = input.mid(from, input.indexOf(u'"', from) - from);
        run(QStringLiteral("pactl"), { QStringLiteral("move-sink-input"), id, sink });
    }
}

} // namespace velmora::test
