#pragma once

#include "tools/service-emulator/HttpConnection.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class QThread;
class QTcpServer;

namespace velmora::emulator {

/// The emulator's state and request handling. Requests are handled on the server's own thread; the
/// state is guarded by one mutex so that tests can read and change it from theirs.
class EmulatorServer : public HttpHandler
{
public:
    explicit EmulatorServer(const ServiceEmulator::Options &options);
    ~EmulatorServer() override;

    BodyPlan requestStarted(HttpConnection *connection, const HttpRequest &request) override;
    void requestFinished(HttpConnection *connection, HttpRequest request, bool bodyStored) override;
    /// Closes the port and cuts the open connections, or listens on the same port again.
    void setRunning(bool running);
    /// Sends the held answers of the route; answers how many connections still waited for theirs.
    int release(const QString &route);

    mutable std::mutex mutex;
    // Everything below is guarded by mutex, except what start-up sets before the first request.
    struct AccountState
    {
        ServiceEmulator::Account account;
        QString id;
    };
    struct Upload
    {
        int account = -1;
        QString signature;
        QString storagePath;
        QString contentType;
        QString filePath; // set once a PUT stored the file
    };
    struct Recording
    {
        int account = -1;
        nlohmann::json summary;
        double duration = 0;
        qint64 registeredAtMs = 0;
    };
    /// A request whose answer waits for release().
    struct Held
    {
        QString route;
        QPointer<HttpConnection> connection;
        std::function<void()> answer; // called on the server's thread only
    };
    bool listening = false;
    QString error;
    quint16 port = 0;
    QString storageDirectory;

    std::vector<AccountState> accounts;
    std::map<QString, std::pair<int, bool>> accessTokens; // token → account, expired
    std::map<QString, int> refreshTokens; // live refresh tokens only: a used one is removed
    std::map<QString, int> tokenOwners; // every access and refresh token issued → account, for the log
    std::map<QString, std::pair<int, qint64>> verificationTokens; // token → account, expiry (ms)
    std::map<QString, Upload> uploads; // by upload id
    std::map<QString, QString> uploadsByStoragePath;
    std::vector<Recording> recordings;
    std::map<std::pair<int, QString>, QString> idempotencyKeys; // (account, key) → recording id
    std::vector<ServiceEmulator::Rule> rules;
    std::vector<ServiceEmulator::Request> log;
    std::vector<Held> held;
    std::map<QString, int> closedByClient; // by the route of the connection's last answer
    std::map<QString, QString> extraRequiredHeaders;
    std::optional<QString> uploadURLOverride;
    int requiredHeadersOmittedEvery = 0;
    int signedURLCount = 0;
    double processingSeconds = 30;
    std::optional<QByteArray> updateFeed;
    QElapsedTimer clock;

    static QString routeOf(const QByteArray &path);
    static bool routeMatches(const QString &pattern, const QString &route);
    std::vector<nlohmann::json> listLocked(int account) const;

private:
    struct Decision
    {
        std::optional<ServiceEmulator::Reply> reply;
        std::chrono::milliseconds delay { 0 };
        ServiceEmulator::Fault fault = ServiceEmulator::Fault::none;
        bool held = false;
    };

    Decision takeRuleLocked(const QByteArray &method, const QString &route);
    HttpResponse handle(const HttpRequest &request, const QString &route, bool bodyStored);
    HttpResponse handleUpload(const HttpRequest &request, const QString &uploadId, bool bodyStored);
    int accountForBearerLocked(const HttpRequest &request) const;
    nlohmann::json issueTokensLocked(int account);
    QString newToken(const char *prefix) const;

    HttpResponse login(const HttpRequest &request);
    HttpResponse verifyCode(const HttpRequest &request);
    HttpResponse refresh(const HttpRequest &request);
    HttpResponse profile(int account);
    HttpResponse signedURL(const HttpRequest &request, int account);
    HttpResponse registerRecording(const HttpRequest &request, int account);
    HttpResponse listRecordings(const HttpRequest &request, int account);
    HttpResponse deleteRecording(const QString &id, int account);

    QTemporaryDir m_temporaryStorage;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on m_thread; owns the listener and the connections
    std::map<HttpConnection *, Decision> m_pending; // server thread only
    std::map<HttpConnection *, QString> m_lastAnswered; // server thread only: the route of each one's last answer
};

} // namespace velmora::emulator
