// velmora-sign-in: signs in through VelmoraAPI and leaves the tokens in the keychain, as the sign-in form
// does, so that bench/app-footprint can start the application signed in.
//
// usage: velmora-sign-in API_BASE_URL EMAIL PASSWORD_FILE

#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/VelmoraAPI.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace velmora;

namespace {

// Tokens go to a KeychainTokenStore, so a successful sign-in leaves them there for the
// application; the result is 0 only when the API reports signed in afterwards, and 1 otherwise or
// on any exception.
QCoro::Task<int> run(QString base, QString email, QString password)
{
    VelmoraAPI::Options options;
    options.base = QUrl(base);
    VelmoraAPI api(std::make_shared<KeychainTokenStore>(), nullptr, nullptr, options);
    try {
        co_await api.signIn(email, password);
        co_return api.isSignedIn() ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "velmora-sign-in: %s\n", error.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: velmora-sign-in API_BASE_URL EMAIL PASSWORD_FILE\n");
        return 2;
    }
    QFile passwordFile(arguments[3]);
    if (!passwordFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velmora-sign-in: cannot read the password file\n");
        return 2;
    }
    // Only the first line is read, and trimmed, so a trailing newline never becomes part of the
    // password.
    const QString password = QString::fromUtf8(passwordFile.readLine()).trimmed();

    int status = 1;
    // The zero timer starts the coroutine once app.exec() runs the loop; the wrapper stores run's
    // result in status and then quits, so exec returns with the result in place.
    QTimer::singleShot(0, &app, [&] {
        [](QCoreApplication *application, int *result, QCoro::Task<int> task) -> QCoro::Task<void> {
            *result = co_await std::move(task);
            application->quit();
        }(&app, &status, run(arguments[1], arguments[2], password));
    });
    app.exec();
    return status;
}
