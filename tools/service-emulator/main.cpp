// service-emulator: runs the local Velmora service stand-in until it is stopped.
// Prints the port it listens on as the first line of its standard output.

#include "tools/service-emulator/ServiceEmulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of the socket pair made further down: the signal handler writes to index 1 and the
// event loop watches index 0. They stay -1 until that pair exists.
int signalPipe[2] = { -1, -1 };

// Only writes one byte, because write is safe to call from a signal handler while Qt calls are
// not. The event loop then does the real work when it sees the byte.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Builds a string of count characters, each '0' to '9' from the system generator, so 6 gives
// something like "048213".
QString randomDigits(int count)
{
    QString digits;
    for (int i = 0; i < count; ++i)
        digits += QChar(u'0' + QRandomGenerator::system()->bounded(10));
    return digits;
}

// Twelve random bytes, Base64-URL-encoded without padding, always give 16 characters from A–Z,
// a–z, 0–9, '-' and '_', so the password can be printed and typed.
QString randomPassword()
{
    QByteArray bytes(12, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("service-emulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local stand-in for the Velmora service, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption storageOption(QStringLiteral("storage"),
        QStringLiteral("Folder for uploaded files (default: a private temporary folder)."), QStringLiteral("folder"));
    const QCommandLineOption emailOption(QStringLiteral("email"), QStringLiteral("The account's e-mail address."),
        QStringLiteral("address"), QStringLiteral("clinician@velmora.localhost"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
        QStringLiteral("The account's password (default: a random one, printed)."), QStringLiteral("password"));
    const QCommandLineOption passwordFileOption(QStringLiteral("password-file"),
        QStringLiteral("Read the account's password from the file's first line."), QStringLiteral("file"));
    const QCommandLineOption codeOption(
        QStringLiteral("mfa"), QStringLiteral("Sign-in asks for a verification code (random, printed)."));
    const QCommandLineOption updateFeedOption(QStringLiteral("update-feed"),
        QStringLiteral("Serve this signed update feed at /updates/feed.json."), QStringLiteral("file"));
    // The default "0" leaves every upload URL unchanged. A value n above 0 is handed to the
    // emulator as is.
    const QCommandLineOption omitHeadersOption(QStringLiteral("omit-required-headers"),
        QStringLiteral("Every n-th signed upload URL names no required headers."), QStringLiteral("n"),
        QStringLiteral("0"));
    parser.addOptions({ portOption, storageOption, emailOption, passwordOption, passwordFileOption, codeOption,
        updateFeedOption, omitHeadersOption });
    parser.process(app);

    bool portOk = false;
    // toUInt fails on text, signs or negative numbers, so only plain digits get through. Then
    // "70000" parses but fails the range check. Bad input exits with 2, while a failure to listen
    // exits with 1.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "service-emulator: invalid port\n");
        return 2;
    }

    velmora::emulator::ServiceEmulator::Options options;
    options.port = quint16(port);
    options.storageDirectory = parser.value(storageOption);
    // The server is built and asked to listen before the other options are read, so a busy port is
    // reported before any account or feed is set up.
    velmora::emulator::ServiceEmulator emulator(options);
    if (!emulator.isListening()) {
        std::fprintf(
            stderr, "service-emulator: cannot listen on 127.0.0.1:%u: %s\n", port, qPrintable(emulator.errorString()));
        return 1;
    }

    bool everyOk = false;
    const int omitEvery = parser.value(omitHeadersOption).toInt(&everyOk);
    // Negative or non-numeric values are rejected with exit code 2, like the other input errors.
    if (!everyOk || omitEvery < 0) {
        std::fprintf(stderr, "service-emulator: invalid --omit-required-headers\n");
        return 2;
    }
    emulator.setRequiredHeadersOmittedEvery(omitEvery);

    if (parser.isSet(updateFeedOption)) {
        QFile feed(parser.value(updateFeedOption));
        if (!feed.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "service-emulator: cannot read the update feed\n");
            return 2;
        }
        // The feed's bytes are read once here and handed over whole, so later changes to the file
        // are not served.
        emulator.setUpdateFeed(feed.readAll());
    }

    velmora::emulator::ServiceEmulator::Account account;
    account.email = parser.value(emailOption);
    // A password given on the command line is the caller's to know; any other is printed.
    bool passwordGiven = false;
    if (parser.isSet(passwordFileOption)) {
        QFile file(parser.value(passwordFileOption));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "service-emulator: cannot read the password file\n");
            return 2;
        }
        // Only the first line counts, with surrounding whitespace and the newline trimmed, so
        // "secret\n" becomes "secret".
        account.password = QString::fromUtf8(file.readLine()).trimmed();
    } else if (parser.isSet(passwordOption)) {
        account.password = parser.value(passwordOption);
        passwordGiven = true;
    } else {
        account.password = randomPassword();
    }
    // Without --mfa the code stays empty, which also keeps the code out of the sign-in line
    // printed below.
    if (parser.isSet(codeOption))
        account.verificationCode = randomDigits(6);
    emulator.addAccount(account);

    // Prints the port the emulator reports rather than the requested one, so with --port 0 the
    // caller learns the port actually chosen. Flushing matters because stdout is fully buffered
    // when it is a pipe, and a parent process waiting for this line would otherwise block.
    std::printf("%u\n", unsigned(emulator.port()));
    std::fflush(stdout);
    std::fprintf(stderr, "service-emulator: API at %s\n", qPrintable(emulator.apiBaseURL()));
    std::fprintf(stderr, "service-emulator: sign in as %s", qPrintable(account.email));
    if (!passwordGiven)
        std::fprintf(stderr, " with the password %s", qPrintable(account.password));
    if (!account.verificationCode.isEmpty())
        std::fprintf(stderr, " and the verification code %s", qPrintable(account.verificationCode));
    std::fprintf(stderr, "\n");

    // Quit cleanly on SIGINT and SIGTERM, so that the private storage folder is removed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // The byte written by onSignal makes the read end readable, and this notifier turns that into
    // quit on the main thread.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // The zeroed struct leaves sa_flags at 0, and the empty mask blocks no other signals while the
    // handler runs.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // When exec returns after quit, main's locals, the emulator among them, are destroyed as main
    // returns.
    return app.exec();
}
