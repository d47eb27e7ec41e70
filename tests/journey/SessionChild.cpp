// The application model in a process of its own, for the journeys that end it while the keychain gives no
// answer: the parts that sign out, without the widgets whose layout a test would have to know. Its data and
// settings are where the environment's XDG folders say, as the executable's are.
//
//   session-child <api base URL> <recordings folder>
//
// Once the stored sign-in is restored it prints "signed in" or "signed out". Then it reads commands, one a
// line: "sign out" signs out and prints "signed out"; "quit" ends it as the popover's Quit does.

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/service/SessionModel.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace velmora;

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void sayState(const SessionModel &session)
{
    say(session.isSignedIn() ? "signed in" : "signed out");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Velmora"));
    QGuiApplication::setApplicationName(QStringLiteral("VelmoraCapture"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    AppModel::Configuration configuration;
    configuration.apiBase = QUrl(arguments.at(1));
    configuration.recordingsFolder = arguments.at(2);
    configuration.startsCrashReporting = false;
    configuration.watchesCalls = false;
    configuration.preflightProblems = QList<LaunchPreflight::Problem> {};
    std::unique_ptr<AppModel> model = AppModel::make(configuration);
    SessionModel &session = model->session();

    [](SessionModel &session) -> QCoro::Task<> {
        co_await session.restore();
        sayState(session);
    }(session);

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t read = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (read <= 0) {
            commands.setEnabled(false);
            return;
        }
        input.append(buffer, read);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "sign out") {
                session.signOut();
                sayState(session);
            } else if (command == "quit") {
                QCoreApplication::quit();
            }
        }
    });
    const int status = app.exec();
    // As the application's: the model is never torn down, and what it had under way ends with the process.
    (void)model.release();
    return status;
}
