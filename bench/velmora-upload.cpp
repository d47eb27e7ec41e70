// velmora-upload: signs in and uploads one file through VelmoraAPI exactly as delivery does, for
// bench/upload-vs-curl. Prints the upload's wall time and the growth of the process's peak resident
// memory while it ran.
//
// usage: velmora-upload API_BASE_URL EMAIL PASSWORD_FILE FILE

#include "VelmoraCaptureCore/service/VelmoraAPI.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <map>
#include <mutex>

using namespace velmora;

namespace {

/// The sign-in held in memory: the benchmark measures the upload, not the keychain.
class MemoryTokenStore final : public TokenStoring
{
public:
    std::optional<QString> read(KeychainStore::Key key) override
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.find(key);
        return it == m_values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    // An empty or missing value erases the key, so a later read gives nullopt and never an empty
    // string.
    KeychainStatus write(const std::optional<QString> &value, KeychainStore::Key key) override
    {
        std::lock_guard lock(m_mutex);
        if (value && !value->isEmpty())
            m_values[key] = *value;
        else
            m_values.erase(key);
        return Keychain::success;
    }
    void clear() override
    {
        std::lock_guard lock(m_mutex);
        m_values.clear();
    }

private:
    std::mutex m_mutex;
    std::map<KeychainStore::Key, QString> m_values;
};

// Reads a line such as "VmHWM:   12345 kB" and returns the first number after the field, 12345
// here; -1 when the file cannot be opened or no line starts with the field.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QCoro::Task<int> run(QString base, QString email, QString password, QString path)
{
    VelmoraAPI::Options options;
    options.base = QUrl(base);
    // The in-memory store carries the tokens from signIn to the upload without touching the
    // keychain.
    VelmoraAPI api(std::make_shared<MemoryTokenStore>(), nullptr, nullptr, options);
    try {
        co_await api.signIn(email, password);

        VisitUpload upload;
        upload.fileURL = QUrl::fromLocalFile(path);
        // Duration is taken as size over 32000 bytes per second: a 3,200,000-byte file is reported
        // as 100 s.
        upload.duration = double(QFileInfo(path).size()) / (16000 * 2);
        upload.recordedAt = QDateTime::currentDateTimeUtc();
        // A fresh uppercase UUID on every run, so no two runs share an idempotency key.
        upload.idempotencyKey = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

        {
            // Writing "5" to clear_refs resets the peak resident size to the current one, so the
            // VmHWM difference below counts only growth during the upload; a failed reset is
            // reported and the run goes on.
            QFile reset(QStringLiteral("/proc/self/clear_refs"));
            if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
                std::fprintf(stderr, "velmora-upload: cannot reset the peak resident size\n");
        }
        const qint64 before = statusKilobytes("VmHWM:");
        QElapsedTimer timer;
        timer.start();
        const QString id = co_await api.upload(upload);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const qint64 growth = statusKilobytes("VmHWM:") - before;
        std::printf("uploaded %lld bytes in %.3f s; peak growth %lld KiB; recording %s\n",
            (long long)QFileInfo(path).size(), seconds, (long long)growth, qPrintable(id));
        // 0 after the upload, 1 on any failure in sign-in or upload, 2 from main for bad
        // arguments.
        co_return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "velmora-upload: %s\n", error.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: velmora-upload API_BASE_URL EMAIL PASSWORD_FILE FILE\n");
        return 2;
    }
    QFile passwordFile(arguments[3]);
    if (!passwordFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velmora-upload: cannot read the password file\n");
        return 2;
    }
    const QString password = QString::fromUtf8(passwordFile.readLine()).trimmed();

    int status = 1;
    // As in sign-in, the zero timer starts the coroutine inside app.exec() and the wrapper stores
    // its result before quitting.
    QTimer::singleShot(0, &app, [&] {
        [](QCoreApplication *application, int *result, QCoro::Task<int> task) -> QCoro::Task<void> {
            *result = co_await std::move(task);
            application->quit();
        }(&app, &status, run(arguments[1], arguments[2], password, arguments[4]));
    });
    app.exec();
    return status;
}
