// A program that starts the crash-reporting client and then crashes on purpose, so that a test can check
// what the next start finds and sends.
//   diagnostics_crashing_child <spool folder> <dsn> <segv|abort|fpe> <install identifier>
#include "Platform/CrashReportingClient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <cstdint>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5)
        return 2;
    const QString spool = arguments[1];

    velmora::CrashReportingClient::Options options;
    options.dsn = arguments[2];
    options.releaseName = QStringLiteral("velmora-linux@9.9+99");
    options.enableAutoSessionTracking = true;
    auto client = velmora::CrashReportingClient::start(options, spool);
    client->setUser(velmora::CrashReport::User { arguments[4], {}, {}, {}, {} });

    // Let the client open its session first, so that the next start can close it as crashed.
    for (int i = 0; i < 200 && !QFileInfo::exists(spool + QStringLiteral("/session.json")); ++i)
        QThread::msleep(10);

    const QString kind = arguments[3];
    if (kind == QLatin1String("segv")) {
        // An address no mapping covers, computed at run time so that nothing can prove it null.
        volatile int *target = reinterpret_cast<volatile int *>(static_cast<uintptr_t>(argc - 5) + 16);
        *target = 1;
    } else if (kind == QLatin1String("abort")) {
        std::abort();
    } else if (kind == QLatin1String("fpe")) {
        raise(SIGFPE);
    }
    return 3;
}
