/*
 * Gives the test thread control over an EmulatorServer that runs on a thread of its own. Most
 * calls lock the server's mutex and read or change its shared state: accounts, tokens, rules, the
 * request log, uploads and settings. Settings and rules apply to requests handled after the call;
 * queries return copies or counts taken under the lock. The rule shorthands each build one Rule
 * and go through addRule, while release, start and stop call into the server itself.
 */
#include "tools/service-emulator/ServiceEmulator.h"

#include "tools/service-emulator/EmulatorServer.h"

#include <QUuid>

namespace velmora::emulator {

using nlohmann::json;

// Same lookup as HttpRequest::header: first match, ignoring case, and empty when absent.
QByteArray ServiceEmulator::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool ServiceEmulator::Request::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.cbegin(), headers.cend(),
        [&](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

json ServiceEmulator::Request::bodyJSON() const
{
    // Exceptions are turned off, so an empty or non-JSON body yields a discarded value
    // (is_discarded()) instead of throwing.
    return json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

ServiceEmulator::ServiceEmulator()
    : ServiceEmulator(Options())
{
}

ServiceEmulator::ServiceEmulator(Options options)
    : m_server(std::make_unique<EmulatorServer>(options))
{
}

ServiceEmulator::~ServiceEmulator() = default;

bool ServiceEmulator::isListening() const
{
    // The listening flag, error and port are read under the mutex shared with the server thread.
    std::lock_guard lock(m_server->mutex);
    return m_server->listening;
}

QString ServiceEmulator::errorString() const
{
    std::lock_guard lock(m_server->mutex);
    return m_server->error;
}

quint16 ServiceEmulator::port() const
{
    std::lock_guard lock(m_server->mutex);
    return m_server->port;
}

QString ServiceEmulator::apiBaseURL() const
{
    return webAppURL() + QStringLiteral("/api/v1");
}

QString ServiceEmulator::webAppURL() const
{
    // Built from the port at each call; with Options.port 0 it names the port the server picked.
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString ServiceEmulator::storageDirectory() const
{
    return m_server->storageDirectory;
}

json ServiceEmulator::defaultProfile()
{
    // The default profile is an active subscription with 0 of 15 hours used and no superuser
    // rights.
    return { { "subscription",
                 { { "has_subscription", true }, { "plan", "tavro" },
                     { "usage", { { "hours_used", 0.0 }, { "hours_limit", 15.0 } } } } },
        { "is_superuser", false } };
}

void ServiceEmulator::addAccount(const Account &account)
{
    std::lock_guard lock(m_server->mutex);
    // Emails are not checked for duplicates, and each account is paired with a fresh UUID.
    m_server->accounts.push_back({ account, QUuid::createUuid().toString(QUuid::WithoutBraces) });
}

void ServiceEmulator::setProfile(const QString &email, const json &profile)
{
    std::lock_guard lock(m_server->mutex);
    for (auto &state : m_server->accounts) {
        // Updates every account with that email, ignoring case, so duplicates all change.
        if (state.account.email.compare(email, Qt::CaseInsensitive) == 0)
            state.account.profile = profile;
    }
}

json ServiceEmulator::profile(const QString &email) const
{
    std::lock_guard lock(m_server->mutex);
    for (const auto &state : m_server->accounts) {
        if (state.account.email.compare(email, Qt::CaseInsensitive) == 0)
            return state.account.profile;
    }
    // An unknown email yields JSON null.
    return nullptr;
}

void ServiceEmulator::expireAccessTokens()
{
    std::lock_guard lock(m_server->mutex);
    for (auto &entry : m_server->accessTokens)
        entry.second.second = true;
}

void ServiceEmulator::revokeRefreshTokens()
{
    std::lock_guard lock(m_server->mutex);
    // Refresh tokens are forgotten outright, unlike access tokens, which are only flagged.
    m_server->refreshTokens.clear();
}

void ServiceEmulator::addRule(const Rule &rule)
{
    std::lock_guard lock(m_server->mutex);
    m_server->rules.push_back(rule);
}

void ServiceEmulator::clearRules()
{
    std::lock_guard lock(m_server->mutex);
    m_server->rules.clear();
}

void ServiceEmulator::respond(const QString &route, int status, const QByteArray &body, int times)
{
    Rule rule;
    rule.route = route;
    rule.times = times;
    // A reply with no extra headers; times -1 applies it to every matching request.
    rule.reply = Reply { status, body, {} };
    addRule(rule);
}

void ServiceEmulator::delay(const QString &route, std::chrono::milliseconds delay, int times)
{
    Rule rule;
    rule.route = route;
    rule.times = times;
    rule.delay = delay;
    addRule(rule);
}

void ServiceEmulator::hang(const QString &route, int times)
{
    Rule rule;
    rule.route = route;
    rule.times = times;
    rule.fault = Fault::hang;
    addRule(rule);
}

void ServiceEmulator::drop(const QString &route, int times)
{
    Rule rule;
    rule.route = route;
    rule.times = times;
    rule.fault = Fault::drop;
    addRule(rule);
}

void ServiceEmulator::hold(const QString &route, int times)
{
    Rule rule;
    rule.route = route;
    rule.times = times;
    rule.held = true;
    addRule(rule);
}

int ServiceEmulator::heldCount(const QString &route) const
{
    std::lock_guard lock(m_server->mutex);
    return int(std::count_if(m_server->held.cbegin(), m_server->held.cend(),
        [&](const EmulatorServer::Held &held) { return EmulatorServer::routeMatches(route, held.route); }));
}

int ServiceEmulator::release(const QString &route)
{
    return m_server->release(route);
}

int ServiceEmulator::closedByClient(const QString &route) const
{
    std::lock_guard lock(m_server->mutex);
    int count = 0;
    // The per-route counts are summed over every answered route the pattern matches.
    for (const auto &[answered, closed] : m_server->closedByClient) {
        if (EmulatorServer::routeMatches(route, answered))
            count += closed;
    }
    return count;
}

void ServiceEmulator::setExtraRequiredHeaders(const std::map<QString, QString> &headers)
{
    std::lock_guard lock(m_server->mutex);
    // Replaces the whole set; an empty map clears it.
    m_server->extraRequiredHeaders = headers;
}

void ServiceEmulator::setRequiredHeadersOmittedEvery(int n)
{
    std::lock_guard lock(m_server->mutex);
    m_server->requiredHeadersOmittedEvery = n;
}

void ServiceEmulator::setUploadURLOverride(const std::optional<QString> &url)
{
    std::lock_guard lock(m_server->mutex);
    m_server->uploadURLOverride = url;
}

void ServiceEmulator::setUpdateFeed(const std::optional<QByteArray> &feed)
{
    std::lock_guard lock(m_server->mutex);
    m_server->updateFeed = feed;
}

QString ServiceEmulator::updateFeedURL() const
{
    return webAppURL() + QStringLiteral("/updates/feed.json");
}

void ServiceEmulator::setProcessingSeconds(double seconds)
{
    std::lock_guard lock(m_server->mutex);
    m_server->processingSeconds = seconds;
}

std::vector<ServiceEmulator::Request> ServiceEmulator::requests() const
{
    std::lock_guard lock(m_server->mutex);
    // Returns a copy, so the caller can read it while the server keeps logging.
    return m_server->log;
}

int ServiceEmulator::requestCount(const QString &route, const QByteArray &method) const
{
    std::lock_guard lock(m_server->mutex);
    return int(std::count_if(m_server->log.cbegin(), m_server->log.cend(), [&](const Request &request) {
        // An empty method matches any method.
        return (method.isEmpty() || request.method == method) && EmulatorServer::routeMatches(route, request.route);
    }));
}

void ServiceEmulator::stop()
{
    m_server->setRunning(false);
}

void ServiceEmulator::start()
{
    m_server->setRunning(true);
}

void ServiceEmulator::clearRequests()
{
    std::lock_guard lock(m_server->mutex);
    m_server->log.clear();
}

QString ServiceEmulator::storedFilePath(const QString &storagePath) const
{
    std::lock_guard lock(m_server->mutex);
    const auto id = m_server->uploadsByStoragePath.find(storagePath);
    if (id == m_server->uploadsByStoragePath.end())
        return {};
    // Empty until a PUT to that storage path has been recorded.
    return m_server->uploads.at(id->second).filePath;
}

std::vector<json> ServiceEmulator::recordings() const
{
    std::lock_guard lock(m_server->mutex);
    std::vector<json> all;
    for (int account = 0; account < int(m_server->accounts.size()); ++account) {
        auto list = m_server->listLocked(account);
        // listLocked's order is reversed to give each account's recordings oldest first, with the
        // elements moved out of the temporary list.
        all.insert(all.end(), std::make_move_iterator(list.rbegin()), std::make_move_iterator(list.rend()));
    }
    return all;
}

std::vector<json> ServiceEmulator::recordings(const QString &email) const
{
    std::lock_guard lock(m_server->mutex);
    for (int account = 0; account < int(m_server->accounts.size()); ++account) {
        // Compares the email exactly, unlike setProfile and profile, which ignore case; an unknown
        // email gives an empty list.
        if (m_server->accounts[size_t(account)].account.email == email) {
            auto list = m_server->listLocked(account);
            return { std::make_move_iterator(list.rbegin()), std::make_move_iterator(list.rend()) };
        }
    }
    return {};
}

} // namespace velmora::emulator
