#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::emulator {

class EmulatorServer;

/// A local stand-in for the Velmora service: the API below /api/v1 (sign-in with optional verification
/// codes, rotating refresh tokens, the profile, signed upload URLs, registration, the recording list
/// and deletion) and the signed upload URLs themselves, served over HTTP/1.1 on 127.0.0.1.
///
/// The server runs on a thread of its own, so a test may drive it while its own thread waits. Every
/// member function is thread-safe. Tests can make any path answer with a chosen status and body, after
/// a delay, once the test lets it go (hold), or not at all (hang, drop), and can count what was asked of
/// each path.
class ServiceEmulator
{
public:
    struct Options
    {
        quint16 port = 0; // 0 = any free port
        QString storageDirectory; // where uploads are stored; empty = a private folder removed at the end
    };

    struct Account
    {
        QString email;
        QString username; // optional second sign-in name
        QString password;
        QString verificationCode; // non-empty: sign-in asks for this code
        nlohmann::json profile = defaultProfile();
    };

    /// A canned answer.
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        /// Says "Connection: close" yet leaves the closing to the client, so that its close tells that it
        /// has taken the whole answer (closedByClient()).
        bool clientCloses = false;
    };

    enum class Fault {
        none,
        hang, // read the request, never answer
        drop, // read the request, close the connection without an answer
    };

    /// Applies to requests whose method (empty = any) and route match. A route is the path below
    /// /api/v1/ ("auth/login", "recordings/abc"), "upload/<id>" for the signed upload URLs, or the path
    /// without its leading slash otherwise; a trailing "*" matches any rest ("upload/*").
    struct Rule
    {
        QByteArray method;
        QString route;
        int times = 1; // how many requests it applies to; -1 = every one
        std::optional<Reply> reply;
        std::chrono::milliseconds delay { 0 };
        Fault fault = Fault::none;
        /// The answer (or the drop) waits until release() lets it go.
        bool held = false;
    };

    struct Request
    {
        QByteArray method;
        QString route;
        QByteArray query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body; // JSON bodies only; uploads are stored to disk
        qint64 bodySize = 0;
        /// The e-mail of the account whose token the request carried (its bearer token, or the refresh token
        /// of a refresh), expired or not; empty when it carried none that the emulator issued.
        QString account;

        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        nlohmann::json bodyJSON() const;
    };

    ServiceEmulator();
    explicit ServiceEmulator(Options options);
    ~ServiceEmulator();
    ServiceEmulator(const ServiceEmulator &) = delete;
    ServiceEmulator &operator=(const ServiceEmulator &) = delete;

    /// False when the port could not be bound; errorString() says why.
    bool isListening() const;
    QString errorString() const;
    quint16 port() const;
    QString apiBaseURL() const; // http://127.0.0.1:<port>/api/v1
    QString webAppURL() const; // http://127.0.0.1:<port>
    QString storageDirectory() const;

    static nlohmann::json defaultProfile();
    void addAccount(const Account &account);
    void setProfile(const QString &email, const nlohmann::json &profile);
    nlohmann::json profile(const QString &email) const;

    /// Every access token issued so far answers 401 from now on.
    void expireAccessTokens();
    /// Every refresh token issued so far is rejected from now on.
    void revokeRefreshTokens();

    void addRule(const Rule &rule);
    void clearRules();
    /// Shorthands for one-off rules.
    void respond(const QString &route, int status, const QByteArray &body = {}, int times = 1);
    void delay(const QString &route, std::chrono::milliseconds delay, int times = 1);
    void hang(const QString &route, int times = 1);
    void drop(const QString &route, int times = 1);
    /// Holds the answers to the next `times` requests of the route until release(): each request is read
    /// and logged at once, and its answer is decided when it is let go, so that it sees the state of then.
    /// While it is held the request is known to be in flight, however slowly a loaded machine goes.
    void hold(const QString &route, int times = 1);
    /// How many requests of the route wait on a hold now.
    int heldCount(const QString &route) const;
    /// Lets the held requests of the route go, in the order they came, and answers how many answers it
    /// sent: a connection that the client has closed meanwhile gets none. They are on their way when it
    /// returns.
    int release(const QString &route);
    /// How many connections the client closed after an answer to the route.
    int closedByClient(const QString &route) const;

    /// Headers that signed-URL answers require beside "Content-Type" and "X-Upload-Id" (a "Content-Type"
    /// here replaces the requested one, and the PUT must carry it). The others are announced only; the
    /// PUT is not checked for them.
    void setExtraRequiredHeaders(const std::map<QString, QString> &headers);
    /// Every n-th signed-URL answer (0 = none) names no required headers, alternately leaving the key out
    /// and sending it as null, and its PUT is checked for the signature only.
    void setRequiredHeadersOmittedEvery(int n);
    /// What the signed-URL answer says, replacing the URL the emulator would make (for malformed ones).
    void setUploadURLOverride(const std::optional<QString> &url);
    /// The software-update feed served at updateFeedURL() (GET /updates/feed.json), byte for byte;
    /// absent (the default): 404.
    void setUpdateFeed(const std::optional<QByteArray> &feed);
    QString updateFeedURL() const; // http://127.0.0.1:<port>/updates/feed.json
    /// Seconds after registration at which a recording's processing is complete (default 30).
    void setProcessingSeconds(double seconds);

    std::vector<Request> requests() const;
    int requestCount(const QString &route, const QByteArray &method = {}) const;
    void clearRequests();

    /// Gone from the network and back: stop() closes the port and cuts every open connection; start()
    /// listens on the same port again. Accounts, tokens, uploads and recordings are kept.
    void stop();
    void start();

    /// The file stored for a storage path that a signed-URL answer named; empty until a PUT succeeded.
    QString storedFilePath(const QString &storagePath) const;
    /// The registered recordings, account by account, each account's oldest first, as the list shows them.
    std::vector<nlohmann::json> recordings() const;
    /// The recordings registered in the account of email, oldest first.
    std::vector<nlohmann::json> recordings(const QString &email) const;

private:
    std::unique_ptr<EmulatorServer> m_server;
};

} // namespace velmora::emulator
