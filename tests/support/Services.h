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

} // namespace velmora::test
