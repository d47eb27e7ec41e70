/*
 * A local HTTP emulator of the recording service: sign-in with optional verification codes and
 * rotating refresh tokens, signed upload URLs whose PUT bodies land in a storage folder, recording
 * registration, listing and deletion, and an update feed. Sockets and connections live on a
 * private thread under m_context. A connection reports each request twice: requestStarted picks a
 * scripted rule and says where a PUT body goes; requestFinished logs the request and answers it at
 * once, after a delay, or when release() frees it. Rules, the log, accounts, tokens, uploads and
 * recordings are guarded by mutex, while setRunning and release run their work on the server
 * thread through blocking calls.
 */
#include "tools/service-emulator/EmulatorServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <iterator>

namespace velmora::emulator {

using nlohmann::json;

namespace {

// Five minutes (300000 ms), measured against clock.elapsed().
constexpr qint64 verificationLifetimeMs = 5 * 60 * 1000;

QByteArray dump(const json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// Every plain error answer has the form {"detail": text}.
HttpResponse detail(int status, const char *text)
{
    return HttpResponse::json(status, dump(json { { "detail", text } }));
}

// Field errors answer 422 with a list of items, each naming its type, location and message.
HttpResponse validationError(json items)
{
    return HttpResponse::json(422, dump(json { { "detail", std::move(items) } }));
}

enum class Kind { string, boolean, number };

// A required body field and the JSON type it must have.
struct Field
{
    const char *name;
    Kind kind;
};

json validationItem(const char *type, const json &loc, const char *message)
{
    return json { { "type", type }, { "loc", loc }, { "msg", message } };
}

/// Reads a JSON object body and checks its required fields as the service's validation layer does.
std::optional<HttpResponse> readBody(const QByteArray &bytes, std::initializer_list<Field> fields, json &body)
{
    // Parsing without exceptions turns broken JSON into a discarded value instead of throwing.
    body = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (body.is_discarded())
        return validationError(
            json::array({ validationItem("json_invalid", json::array({ "body", 0 }), "JSON decode error") }));
    if (!body.is_object()) {
        return validationError(json::array({ validationItem(
            "model_attributes_type", json::array({ "body" }), "Input should be a valid dictionary") }));
    }
    // All field faults are collected, not only the first: a login body {"password": 5} yields two
    // items, email_or_username missing and password string_type. A null value counts as missing.
    json items = json::array();
    for (const auto &field : fields) {
        const auto found = body.find(field.name);
        const json loc = json::array({ "body", field.name });
        if (found == body.end() || found->is_null()) {
            items.push_back(validationItem("missing", loc, "Field required"));
            continue;
        }
        switch (field.kind) {
        case Kind::string:
            if (!found->is_string())
                items.push_back(validationItem("string_type", loc, "Input should be a valid string"));
            break;
        case Kind::boolean:
            if (!found->is_boolean())
                items.push_back(validationItem("bool_type", loc, "Input should be a valid boolean"));
            break;
        case Kind::number:
            // Integers pass as numbers too, so a duration of 60 is accepted like 60.0.
            if (!found->is_number())
                items.push_back(validationItem("float_type", loc, "Input should be a valid number"));
            break;
        }
    }
    if (!items.empty())
        return validationError(std::move(items));
    // On success body stays parsed for the caller, with every listed field present and of its
    // type.
    return std::nullopt;
}

/// The one date form the client sends: UTC, whole seconds, "Z" (2026-01-01T09:00:00Z).
bool isWireDate(const json &value)
{
    // The pattern fixes the form, and the QDateTime check then refuses impossible values it lets
    // through, such as month 13.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)"));
    if (!value.is_string())
        return false;
    const QString text = QString::fromStdString(value.get<std::string>());
    return form.match(text).hasMatch() && QDateTime::fromString(text, Qt::ISODate).isValid();
}

bool isStringArray(const json &value)
{
    // An empty array also passes.
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json &v) { return v.is_string(); });
}

// Only the keys microphone and systemAudio are allowed, and an empty object passes; integers
// chooses whether fractional values are refused.
bool isSourceMap(const json &value, bool integers)
{
    if (!value.is_object())
        return false;
    for (const auto &[key, entry] : value.items()) {
        if ((key != "microphone" && key != "systemAudio")
            || !(integers ? entry.is_number_integer() : entry.is_number()))
            return false;
    }
    return true;
}

/// What the registration's fields beyond their basic types must hold; the first fault found, or nothing.
std::optional<HttpResponse> checkRegistration(const json &body)
{
    auto refuse = [](json loc, const char *message) {
        return validationError(json::array({ validationItem("value_error", std::move(loc), message) }));
    };
    // Called only after readBody has required these fields, so at() finds them.
    if (body.at("content_type") != "audio/wav")
        return refuse({ "body", "content_type" }, "Value error, content_type must be audio/wav");
    if (body.at("upload_source") != "macos")
        return refuse({ "body", "upload_source" }, "Value error, unknown upload_source");
    if (!isWireDate(body.at("recorded_at")))
        return refuse({ "body", "recorded_at" }, "Value error, expected a UTC date-time with whole seconds and Z");
    // app_build may be absent, but when present it must be a string; null is refused.
    if (const auto build = body.find("app_build"); build != body.end() && !build->is_string())
        return refuse({ "body", "app_build" }, "Input should be a valid string");
    if (body.contains("note_template_ids") && !isStringArray(body.at("note_template_ids")))
        return refuse({ "body", "note_template_ids" }, "Input should be a valid list of strings");
    // When upload_timing is sent, all five counters must be non-negative integers, both transfer
    // times must be wire dates, and upload_path must be "direct"; a missing upload_path reads as
    // null and fails.
    if (const auto timing = body.find("upload_timing"); timing != body.end()) {
        if (!timing->is_object())
            return refuse({ "body", "upload_timing" }, "Input should be a valid dictionary");
        for (const char *key :
            { "step1_duration_ms", "step2_duration_ms", "total_upload_ms", "retry_count", "bytes_transferred" }) {
            const auto value = timing->find(key);
            if (value == timing->end() || !value->is_number_integer() || value->get<qint64>() < 0)
                return refuse({ "body", "upload_timing", key }, "Input should be a valid integer");
        }
        for (const char *key : { "transfer_start", "transfer_end" }) {
            const auto value = timing->find(key);
            if (value == timing->end() || !isWireDate(*value))
                return refuse(
                    { "body", "upload_timing", key }, "Value error, expected a UTC date-time with whole seconds and Z");
        }
        if (timing->value("upload_path", json()) != "direct")
            return refuse({ "body", "upload_timing", "upload_path" }, "Value error, upload_path must be direct");
    }
    if (const auto quality = body.find("capture_quality"); quality != body.end()) {
        const json &q = *quality;
        if (!q.is_object())
            return refuse({ "body", "capture_quality" }, "Input should be a valid dictionary");
        // A missing verdict reads as null and fails both comparisons.
        if (q.value("verdict", json()) != "clean" && q.value("verdict", json()) != "suspect")
            return refuse({ "body", "capture_quality", "verdict" }, "Input should be 'clean' or 'suspect'");
        for (const char *key : { "reasons", "silent_sources", "skipped_sources" }) {
            if (!q.contains(key) || !isStringArray(q.at(key)))
                return refuse({ "body", "capture_quality", key }, "Input should be a valid list of strings");
        }
        if (!q.contains("visit_duration") || !q.at("visit_duration").is_number())
            return refuse({ "body", "capture_quality", "visit_duration" }, "Input should be a valid number");
        // These two may be left out but must be numbers when present.
        for (const char *key : { "mixed_duration", "slept_seconds" }) {
            if (q.contains(key) && !q.at(key).is_number())
                return refuse({ "body", "capture_quality", key }, "Input should be a valid number");
        }
        if (!q.contains("dropped_samples") || !isSourceMap(q.at("dropped_samples"), true))
            return refuse(
                { "body", "capture_quality", "dropped_samples" }, "Input should map source names to integers");
        if (!q.contains("measured_rates") || !isSourceMap(q.at("measured_rates"), false))
            return refuse({ "body", "capture_quality", "measured_rates" }, "Input should map source names to numbers");
    }
    return std::nullopt;
}

bool hasHeader(const HttpRequest &request, const char *name)
{
    // Only the header's presence counts, with its name compared case-insensitively; an empty value
    // still counts.
    return std::any_of(request.headers.cbegin(), request.headers.cend(),
        [name](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool isJSONContent(const HttpRequest &request)
{
    // Compares only the media type before any ';', trimmed and lowercased, so "Application/JSON;
    // charset=utf-8" passes.
    return request.header("Content-Type").split(';').first().trimmed().toLower() == "application/json";
}

QString text(const json &body, const char *key)
{
    // Used only on keys already checked to hold strings; at() and get() would throw otherwise.
    return QString::fromStdString(body.at(key).get<std::string>());
}

} // namespace

EmulatorServer::EmulatorServer(const ServiceEmulator::Options &options)
{
    clock.start();
    // With no directory given, files go to this object's temporary storage folder.
    storageDirectory = options.storageDirectory.isEmpty() ? m_temporaryStorage.path() : options.storageDirectory;
    QDir().mkpath(storageDirectory);

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("service-emulator"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
    // The listener is made on the server thread, and the blocking call means listening, port and
    // error are set before the constructor returns; with port 0 the system picks a free port,
    // which serverPort() then reports.
    QMetaObject::invokeMethod(
        m_context,
        [this, port = options.port] {
            auto *listener = new QTcpServer(m_context);
            QObject::connect(listener, &QTcpServer::newConnection, m_context, [this, listener] {
                while (QTcpSocket *socket = listener->nextPendingConnection()) {
                    // Each connection is parented to m_context, so it lives on the server thread
                    // and is deleted with the context.
                    auto *connection = new HttpConnection(socket, this, m_context);
                    QObject::connect(connection, &HttpConnection::closedByClient, m_context, [this, connection] {
                        // A close is counted against the route last answered on that connection; a
                        // connection never answered adds nothing.
                        const auto answered = m_lastAnswered.find(connection);
                        if (answered == m_lastAnswered.end())
                            return;
                        std::lock_guard lock(mutex);
                        ++closedByClient[answered->second];
                    });
                    QObject::connect(connection, &QObject::destroyed, m_context, [this, connection] {
                        // Both maps are keyed by pointer, so entries go when the connection dies
                        // and a later connection at the same address starts clean.
                        m_pending.erase(connection);
                        m_lastAnswered.erase(connection);
                    });
                }
            });
            // Only the loopback interface is listened on.
            const bool ok = listener->listen(QHostAddress::LocalHost, port);
            std::lock_guard lock(mutex);
            listening = ok;
            this->port = listener->serverPort();
            if (!ok)
                error = listener->errorString();
        },
        Qt::BlockingQueuedConnection);
}

EmulatorServer::~EmulatorServer()
{
    // The listener and every connection live on the server's thread and are deleted there.
    QMetaObject::invokeMethod(
        m_context,
        [context = m_context] {
            delete context;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // The queued lambda deletes the context, and with it the listener and every connection, on the
    // server thread before quitting, so the thread is stopped before it is deleted.
    m_thread->wait();
    delete m_thread;
}

void EmulatorServer::setRunning(bool running)
{
    QMetaObject::invokeMethod(
        m_context,
        [this, running] {
            // The listener is the only direct QTcpServer child of the context.
            auto *listener = m_context->findChild<QTcpServer *>(QString(), Qt::FindDirectChildrenOnly);
            bool ok = true;
            if (running) {
                // Restarting listens on the port found at construction, so clients keep their URLs
                // across a stop and start.
                ok = listener->isListening() || listener->listen(QHostAddress::LocalHost, port);
            } else {
                // Stopping closes the listener and drops every open connection, not just pending
                // ones.
                listener->close();
                for (HttpConnection *connection :
                    m_context->findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly))
                    connection->drop();
            }
            std::lock_guard lock(mutex);
            listening = running && ok;
            if (!ok)
                error = listener->errorString();
        },
        Qt::BlockingQueuedConnection);
}

int EmulatorServer::release(const QString &route)
{
    int answered = 0;
    QMetaObject::invokeMethod(
        m_context,
        [this, &route, &answered] {
            std::vector<Held> due;
            {
                std::lock_guard lock(mutex);
                // Stable partition keeps both the waiting and the released entries in arrival
                // order, so released requests are answered oldest first.
                const auto waiting = std::stable_partition(
                    held.begin(), held.end(), [&](const Held &entry) { return !routeMatches(route, entry.route); });
                std::move(waiting, held.end(), std::back_inserter(due));
                // The entries leave the list under the lock, but are answered after it is
                // released, because answering runs handle(), which takes the same mutex.
                held.erase(waiting, held.end());
            }
            for (Held &entry : due) {
                // Entries whose connection is gone or closed are discarded without counting.
                if (!entry.connection || !entry.connection->isOpen())
                    continue;
                entry.answer();
                ++answered;
            }
        },
        Qt::BlockingQueuedConnection);
    return answered;
}

QString EmulatorServer::routeOf(const QByteArray &path)
{
    // Percent-decodes the path, then strips "/api/v1/" or else a single leading '/':
    // "/api/v1/auth/login" becomes "auth/login" and "/upload/ab" becomes "upload/ab".
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(path));
    static const QString api = QStringLiteral("/api/v1/");
    if (decoded.startsWith(api))
        return decoded.mid(api.size());
    return decoded.startsWith(u'/') ? decoded.mid(1) : decoded;
}

bool EmulatorServer::routeMatches(const QString &pattern, const QString &route)
{
    if (pattern.endsWith(u'*'))
        return route.startsWith(pattern.chopped(1));
    return pattern == route;
}

EmulatorServer::Decision EmulatorServer::takeRuleLocked(const QByteArray &method, const QString &route)
{
    // The first matching rule wins, in the order rules were added; an empty method matches any
    // method.
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (!it->method.isEmpty() && it->method != method)
            continue;
        if (!routeMatches(it->route, route))
            continue;
        Decision decision { it->reply, it->delay, it->fault, it->held };
        // A positive times counts down and the rule is removed when it reaches zero; times of 2
        // serves two requests. Zero or below keeps the rule forever.
        if (it->times > 0 && --it->times == 0)
            rules.erase(it);
        return decision;
    }
    // With no matching rule, the default decision: no reply, delay, fault or hold.
    return {};
}

BodyPlan EmulatorServer::requestStarted(HttpConnection *connection, const HttpRequest &request)
{
    const QString route = routeOf(request.path());
    std::lock_guard lock(mutex);
    const Decision decision = takeRuleLocked(request.method, route);
    // The decision is kept per connection until requestFinished, so the rule is consumed when the
    // request starts, not when it is answered.
    m_pending[connection] = decision;

    BodyPlan plan;
    // Only PUTs to upload routes get a body plan other than the default.
    if (!route.startsWith(QStringLiteral("upload/")) || request.method != "PUT")
        return plan;
    plan.target = BodyPlan::Target::discard;
    // A scripted reply or fault answers instead of storage, so the body is thrown away unchecked.
    if (decision.reply || decision.fault != ServiceEmulator::Fault::none)
        return plan;

    // Like a storage service, check the signature and the announced headers before taking the body.
    const QString id = route.mid(7);
    // id is the route after the seven characters of "upload/".
    const auto upload = uploads.find(id);
    const QUrlQuery query(QString::fromUtf8(request.query()));
    // An upload needs a known id and a matching signature; unless the signed URL's answer left the
    // headers out (contentType cleared), X-Upload-Id and Content-Type must also match exactly, so
    // "audio/wav; charset=x" fails.
    if (upload == uploads.end() || upload->second.signature.isEmpty()
        || query.queryItemValue(QStringLiteral("signature")) != upload->second.signature
        || (!upload->second.contentType.isEmpty()
            && (QString::fromUtf8(request.header("X-Upload-Id")) != id
                || QString::fromUtf8(request.header("Content-Type")) != upload->second.contentType))) {
        return plan; // answered 403 once the body has been read
    }
    plan.target = BodyPlan::Target::file;
    // The body goes to <storage>/<id>.part and is renamed into place only once handleUpload runs.
    plan.filePath = QDir(storageDirectory).filePath(id + QStringLiteral(".part"));
    return plan;
}

void EmulatorServer::requestFinished(HttpConnection *connection, HttpRequest request, bool bodyStored)
{
    const QString route = routeOf(request.path());
    Decision decision;
    // The decision taken in requestStarted; without one the default decision applies.
    if (const auto found = m_pending.find(connection); found != m_pending.end()) {
        decision = found->second;
        m_pending.erase(found);
    }
    {
        std::lock_guard lock(mutex);
        ServiceEmulator::Request entry;
        entry.method = request.method;
        entry.route = route;
        entry.query = request.query();
        entry.headers = request.headers;
        entry.body = request.body;
        entry.bodySize = request.bodySize;
        // Whose token it carried: the bearer token, or the refresh token a refresh sends in its body.
        QString token;
        // The log names the account whose token the request carried: a bearer token, or the
        // refresh token in a refresh body.
        if (const QByteArray authorization = request.header("Authorization"); authorization.startsWith("Bearer ")) {
            token = QString::fromUtf8(authorization.mid(7));
        } else if (route == u"auth/refresh") {
            const json body = entry.bodyJSON();
            if (body.is_object() && body.contains("refresh_token") && body.at("refresh_token").is_string())
                token = text(body, "refresh_token");
        }
        if (const auto owner = tokenOwners.find(token); owner != tokenOwners.end())
            entry.account = accounts[size_t(owner->second)].account.email;
        log.push_back(std::move(entry));
    }

    // A hanging request is logged but never answered.
    if (decision.fault == ServiceEmulator::Fault::hang)
        return;

    // The answer is decided when it is sent, so a request that waits sees the state of that moment.
    auto answer = [this, connection, request = std::move(request), route, bodyStored, decision] {
        // Everything is captured by value, so the lambda can run later from a timer or from
        // release().
        if (decision.fault == ServiceEmulator::Fault::drop) {
            connection->drop();
            return;
        }
        HttpResponse response;
        if (decision.reply) {
            response.status = decision.reply->status;
            response.body = decision.reply->body;
            response.headers = decision.reply->headers;
            response.clientCloses = decision.reply->clientCloses;
            // A scripted body gets a JSON content type only when the rule gave none.
            if (!response.body.isEmpty()
                && std::none_of(response.headers.cbegin(), response.headers.cend(),
                    [](const auto &h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; })) {
                response.headers.emplaceBack("Content-Type", "application/json");
            }
        } else {
            response = handle(request, route, bodyStored);
        }
        // Recorded before responding, so a client close right after this answer is counted against
        // this route.
        m_lastAnswered[connection] = route;
        connection->respond(response);
    };
    // Holding wins over any delay; QPointer lets release() skip a connection deleted meanwhile.
    if (decision.held) {
        std::lock_guard lock(mutex);
        held.push_back({ route, QPointer(connection), std::move(answer) });
        return;
    }
    if (decision.delay.count() > 0) {
        // The connection is the timer's context, so the answer is dropped if the connection is
        // deleted first.
        QTimer::singleShot(decision.delay, connection, std::move(answer));
        return;
    }
    answer();
}

HttpResponse EmulatorServer::handle(const HttpRequest &request, const QString &route, bool bodyStored)
{
    const QByteArray &method = request.method;
    if (route.startsWith(QStringLiteral("upload/"))) {
        if (method != "PUT")
            return detail(405, "Method Not Allowed");
        return handleUpload(request, route.mid(7), bodyStored);
    }
    if (route == QStringLiteral("updates/feed.json")) {
        if (method != "GET")
            return detail(405, "Method Not Allowed");
        std::lock_guard lock(mutex);
        if (!updateFeed)
            return detail(404, "Not Found");
        return HttpResponse::json(200, *updateFeed);
    }
    // Uses the raw path, since routeOf has stripped the prefix: any non-API path answers a GET
    // with plain text and any other method with 404, not 405.
    if (!request.path().startsWith("/api/v1/")) {
        if (method != "GET")
            return detail(404, "Not Found");
        return HttpResponse::text(200, "This is the local Velmora service emulator. It has no web app.\n");
    }

    auto only = [&](const char *allowed, auto &&answer) -> HttpResponse {
        if (method != allowed)
            return detail(405, "Method Not Allowed");
        return answer();
    };
    const bool signIn = route == QStringLiteral("auth/login") || route == QStringLiteral("auth/login/mfa-verify")
        || route == QStringLiteral("auth/refresh");
    // Sign-in routes refuse any Authorization header with 400, before the method check.
    if (signIn && hasHeader(request, "Authorization"))
        return detail(400, "Sign-in and token refresh take no Authorization header");
    if (route == QStringLiteral("auth/login"))
        return only("POST", [&] { return login(request); });
    if (route == QStringLiteral("auth/login/mfa-verify"))
        return only("POST", [&] { return verifyCode(request); });
    if (route == QStringLiteral("auth/refresh"))
        return only("POST", [&] { return refresh(request); });

    // Unknown routes answer 404 before authentication, so a bad path never reports 401.
    const bool known = route == QStringLiteral("auth/me") || route == QStringLiteral("recordings/upload-url")
        || route == QStringLiteral("recordings/from-storage") || route == QStringLiteral("recordings")
        || route.startsWith(QStringLiteral("recordings/"));
    if (!known)
        return detail(404, "Not Found");

    int account = -1;
    {
        std::lock_guard lock(mutex);
        account = accountForBearerLocked(request);
    }
    if (account < 0) {
        HttpResponse response = detail(401, "Not authenticated");
        response.headers.emplaceBack("WWW-Authenticate", "Bearer");
        return response;
    }
    // Checked before the method, so a non-JSON POST to auth/me answers 415 rather than 405.
    if (method == "POST" && !isJSONContent(request))
        return detail(415, "The request body must be sent as Content-Type application/json");
    if (route == QStringLiteral("auth/me"))
        return only("GET", [&] { return profile(account); });
    if (route == QStringLiteral("recordings/upload-url"))
        return only("POST", [&] { return signedURL(request, account); });
    if (route == QStringLiteral("recordings/from-storage"))
        return only("POST", [&] { return registerRecording(request, account); });
    if (route == QStringLiteral("recordings"))
        return only("GET", [&] { return listRecordings(request, account); });
    // Only "recordings/<id>" remains here; mid(11) drops the eleven characters of "recordings/".
    return only("DELETE", [&] { return deleteRecording(route.mid(11), account); });
}

int EmulatorServer::accountForBearerLocked(const HttpRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return -1;
    const auto found = accessTokens.find(QString::fromUtf8(authorization.mid(7)));
    // A token whose pair carries true in its second member is refused like an unknown one.
    if (found == accessTokens.end() || found->second.second)
        return -1;
    return found->second.first;
}

QString EmulatorServer::newToken(const char *prefix) const
{
    QByteArray bytes(24, Qt::Uninitialized);
    // 24 random bytes encode to exactly 32 URL-safe base64 characters without padding, then the
    // prefix goes in front.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(prefix)
        + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

json EmulatorServer::issueTokensLocked(int account)
{
    const QString access = newToken("at_");
    const QString refresh = newToken("rt_");
    // Both tokens go into tokenOwners, so the request log can name the account for either kind.
    accessTokens[access] = { account, false };
    refreshTokens[refresh] = account;
    tokenOwners[access] = account;
    tokenOwners[refresh] = account;
    return json { { "access_token", access.toStdString() }, { "refresh_token", refresh.toStdString() },
        { "token_type", "bearer" } };
}

HttpResponse EmulatorServer::login(const HttpRequest &request)
{
    json body;
    if (auto invalid
        = readBody(request.body, { { "email_or_username", Kind::string }, { "password", Kind::string } }, body))
        return *invalid;
    const QString name = text(body, "email_or_username");
    const QString password = text(body, "password");

    std::lock_guard lock(mutex);
    for (int i = 0; i < int(accounts.size()); ++i) {
        const auto &account = accounts[size_t(i)].account;
        // Email matches case-insensitively; a username matches exactly and only when the account
        // has one; the first account matching on name and password is used.
        const bool nameMatches = account.email.compare(name, Qt::CaseInsensitive) == 0
            || (!account.username.isEmpty() && account.username == name);
        if (!nameMatches || account.password != password)
            continue;
        if (account.verificationCode.isEmpty()) {
            json answer = issueTokensLocked(i);
            answer["mfa_required"] = false;
            return HttpResponse::json(200, dump(answer));
        }
        const QList<QByteArray> capabilities = request.header("X-Velmora-Client-Capabilities").split(',');
        // The capability header is a comma list; "sync, mfa" qualifies once each item is trimmed.
        const bool knowsCodes = std::any_of(
            capabilities.cbegin(), capabilities.cend(), [](const QByteArray &c) { return c.trimmed() == "mfa"; });
        if (!knowsCodes)
            return detail(403, "This account needs a verification code. Update the app to sign in.");
        const QString token = newToken("mfa_");
        // The token expires five minutes from now, on the emulator's own clock.
        verificationTokens[token] = { i, clock.elapsed() + verificationLifetimeMs };
        return HttpResponse::json(200,
            dump(json { { "mfa_required", true }, { "mfa_token", token.toStdString() }, { "methods", { "totp" } } }));
    }
    return detail(401, "Incorrect email or password");
}

HttpResponse EmulatorServer::verifyCode(const HttpRequest &request)
{
    json body;
    if (auto invalid = readBody(request.body, { { "mfa_token", Kind::string }, { "code", Kind::string } }, body))
        return *invalid;
    std::lock_guard lock(mutex);
    const auto found = verificationTokens.find(text(body, "mfa_token"));
    // Unknown and expired tokens give the same 401; the check uses <, so a code sent exactly at
    // the deadline still counts.
    if (found == verificationTokens.end() || found->second.second < clock.elapsed())
        return detail(401, "The verification has expired. Sign in again.");
    const int account = found->second.first;
    // A wrong code leaves the token in place, so the client can retry until it expires.
    if (accounts[size_t(account)].account.verificationCode != text(body, "code"))
        return detail(400, "Invalid verification code");
    verificationTokens.erase(found);
    return HttpResponse::json(200, dump(issueTokensLocked(account)));
}

HttpResponse EmulatorServer::refresh(const HttpRequest &request)
{
    json body;
    if (auto invalid = readBody(request.body, { { "refresh_token", Kind::string } }, body))
        return *invalid;
    std::lock_guard lock(mutex);
    const auto found = refreshTokens.find(text(body, "refresh_token"));
    if (found == refreshTokens.end())
        return detail(401, "Invalid refresh token");
    // Rotation: a refresh token is good for one exchange.
    const int account = found->second;
    // The old refresh token stops working, but access tokens issued earlier stay valid.
    refreshTokens.erase(found);
    return HttpResponse::json(200, dump(issueTokensLocked(account)));
}

HttpResponse EmulatorServer::profile(int account)
{
    std::lock_guard lock(mutex);
    return HttpResponse::json(200, dump(accounts[size_t(account)].account.profile));
}

HttpResponse EmulatorServer::signedURL(const HttpRequest &request, int account)
{
    json body;
    if (auto invalid = readBody(request.body, { { "fileName", Kind::string }, { "contentType", Kind::string } }, body))
        return *invalid;
    if (body.at("contentType") != "audio/wav") {
        return validationError(json::array({ validationItem(
            "value_error", json::array({ "body", "contentType" }), "Value error, contentType must be audio/wav") }));
    }
    if (body.at("fileName").get<std::string>().empty()) {
        return validationError(json::array(
            { validationItem("string_too_short", json::array({ "body", "fileName" }), "String should not be empty") }));
    }
    std::lock_guard lock(mutex);
    // The storage path is uploads/<account id>/<upload id>/<fileName>, and it maps back to the
    // upload when the recording is registered.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Upload upload;
    upload.account = account;
    // The signature is a bare 32-character token with an empty prefix.
    upload.signature = newToken("");
    upload.contentType = text(body, "contentType");
    upload.storagePath
        = QStringLiteral("uploads/%1/%2/%3").arg(accounts[size_t(account)].id, id, text(body, "fileName"));
    const QString url = uploadURLOverride.value_or(
        QStringLiteral("http://127.0.0.1:%1/upload/%2?signature=%3").arg(port).arg(id, upload.signature));

    json required = { { "Content-Type", upload.contentType.toStdString() }, { "X-Upload-Id", id.toStdString() } };
    // Extra required headers are merged in and may replace Content-Type.
    for (const auto &[name, value] : extraRequiredHeaders)
        required[name.toStdString()] = value.toStdString();
    // The PUT must carry the content type the answer announced.
    upload.contentType = QString::fromStdString(required["Content-Type"].get<std::string>());
    json answer = { { "uploadUrl", url.toStdString() }, { "storagePath", upload.storagePath.toStdString() } };
    ++signedURLCount;
    // With N in requiredHeadersOmittedEvery, every Nth answer asks for no headers; for N = 2,
    // answer 2 leaves the key out, answer 4 sends null, answer 6 leaves it out, and odd answers
    // list the headers.
    if (requiredHeadersOmittedEvery > 0 && signedURLCount % requiredHeadersOmittedEvery == 0) {
        // A storage that wants no headers: the PUT is not checked for any; every other such answer says so
        // with null rather than by leaving the key out.
        if ((signedURLCount / requiredHeadersOmittedEvery) % 2 == 0)
            answer["requiredHeaders"] = nullptr;
        upload.contentType.clear();
    } else {
        answer["requiredHeaders"] = required;
    }
    uploadsByStoragePath[upload.storagePath] = id;
    uploads[id] = std::move(upload);
    return HttpResponse::json(200, dump(answer));
}

HttpResponse EmulatorServer::handleUpload(const HttpRequest &request, const QString &uploadId, bool bodyStored)
{
    Q_UNUSED(request);
    const QString partPath = QDir(storageDirectory).filePath(uploadId + QStringLiteral(".part"));
    // Without a stored body the PUT answers 403.
    if (!bodyStored)
        return HttpResponse::text(403, "The signature or the headers do not match this upload URL.");
    const QString finalPath = QDir(storageDirectory).filePath(uploadId);
    // Any earlier file for this id is removed first, so a repeated PUT can rename over it.
    QFile::remove(finalPath);
    if (!QFile::rename(partPath, finalPath))
        return HttpResponse::text(500, "The upload could not be stored.");
    std::lock_guard lock(mutex);
    if (auto found = uploads.find(uploadId); found != uploads.end())
        found->second.filePath = finalPath;
    return HttpResponse::text(200, {});
}

HttpResponse EmulatorServer::registerRecording(const HttpRequest &request, int account)
{
    json body;
    if (auto invalid = readBody(request.body,
            { { "storage_path", Kind::string }, { "idempotency_key", Kind::string }, { "name", Kind::string },
                { "dictation", Kind::boolean }, { "duration", Kind::number }, { "recorded_at", Kind::string },
                { "content_type", Kind::string }, { "upload_source", Kind::string } },
            body)) {
        return *invalid;
    }
    if (auto invalid = checkRegistration(body))
        return *invalid;
    std::lock_guard lock(mutex);
    // Idempotency is per account and key: a repeat answers 200 with the first id, before the
    // storage checks.
    const auto key = std::make_pair(account, text(body, "idempotency_key"));
    if (const auto known = idempotencyKeys.find(key); known != idempotencyKeys.end())
        return HttpResponse::json(200, dump(json { { "id", known->second.toStdString() } }));

    const auto uploadId = uploadsByStoragePath.find(text(body, "storage_path"));
    if (uploadId == uploadsByStoragePath.end())
        return detail(400, "No uploaded file at that storage path");
    const Upload &upload = uploads.at(uploadId->second);
    // Another account's upload, or one never completed by a PUT, is refused with the same message
    // as an unknown path.
    if (upload.account != account || upload.filePath.isEmpty())
        return detail(400, "No uploaded file at that storage path");

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Recording recording;
    recording.account = account;
    recording.duration = body.at("duration").get<double>();
    recording.registeredAtMs = clock.elapsed();
    recording.summary = { { "id", id.toStdString() }, { "name", body.at("name") },
        { "recorded_at", body.at("recorded_at") }, { "duration", recording.duration } };
    // Only verdict and reasons are kept from the quality report.
    if (const auto quality = body.find("capture_quality"); quality != body.end() && quality->is_object()) {
        json report = json::object();
        if (quality->contains("verdict"))
            report["verdict"] = quality->at("verdict");
        if (quality->contains("reasons"))
            report["reasons"] = quality->at("reasons");
        recording.summary["processing_metadata"] = { { "capture_quality", report } };
    }
    recordings.push_back(std::move(recording));
    idempotencyKeys[key] = id;

    json &profile = accounts[size_t(account)].account.profile;
    // When the profile has subscription.usage.hours_used, it grows by the duration in hours: a
    // 1800-second recording adds 0.5.
    if (auto usage = profile.find("subscription"); usage != profile.end() && usage->is_object()) {
        if (auto hours = usage->find("usage"); hours != usage->end() && hours->contains("hours_used"))
            (*hours)["hours_used"] = hours->at("hours_used").get<double>() + recordings.back().duration / 3600.0;
    }
    return HttpResponse::json(201, dump(json { { "id", id.toStdString() } }));
}

std::vector<json> EmulatorServer::listLocked(int account) const
{
    std::vector<json> list;
    const json &profile = accounts[size_t(account)].account.profile;
    const auto subscription = profile.find("subscription");
    const bool subscribed
        = subscription != profile.end() && subscription->is_object() && subscription->value("has_subscription", false);
    // Walking backwards lists the newest registration first.
    for (auto it = recordings.rbegin(); it != recordings.rend(); ++it) {
        if (it->account != account)
            continue;
        json summary = it->summary;
        // The service writes its dates with fractional seconds and its empty optional fields as null, and
        // keeps facts in processing_metadata that a client need not understand.
        if (auto date = summary.find("recorded_at"); date != summary.end() && date->is_string()) {
            std::string text = date->get<std::string>();
            // Inserts a fraction built from the registration time's milliseconds before the Z.
            if (!text.empty() && text.back() == 'Z')
                text.insert(text.size() - 1,
                    QStringLiteral(".%1000").arg(it->registeredAtMs % 1000, 3, 10, QChar(u'0')).toStdString());
            *date = text;
        }
        summary["processing_progress"] = nullptr;
        // Entries with metadata gain transcript_words; the others alternate by list position, even
        // positions getting null and odd ones a plain string.
        if (auto metadata = summary.find("processing_metadata"); metadata != summary.end())
            (*metadata)["transcript_words"] = 0;
        else if (list.size() % 2 == 0)
            summary["processing_metadata"] = nullptr;
        else
            summary["processing_metadata"] = { { "capture_quality", "not measured" } };
        const double elapsed = double(clock.elapsed() - it->registeredAtMs) / 1000.0;
        // With processingSeconds 10, a recording 3 s old is transcribing, at 6 s generating notes,
        // and from 10 s completed; zero or less completes at once.
        const double progress = processingSeconds <= 0 ? 1.0 : elapsed / processingSeconds;
        // Without a subscription, every recording waits on one whatever its age.
        if (!subscribed) {
            summary["status"] = "awaiting_subscription";
            summary["notes_count"] = 0;
        } else if (progress < 1.0) {
            summary["status"] = "processing";
            summary["notes_count"] = 0;
            summary["processing_progress"] = { { "current", progress < 0.5 ? "transcription" : "note_generation" } };
        } else {
            summary["status"] = "completed";
            summary["notes_count"] = 1;
        }
        list.push_back(std::move(summary));
    }
    return list;
}

HttpResponse EmulatorServer::listRecordings(const HttpRequest &request, int account)
{
    const QUrlQuery query(QString::fromUtf8(request.query()));
    bool pageOk = true;
    bool sizeOk = true;
    const int page
        = query.hasQueryItem(QStringLiteral("page")) ? query.queryItemValue(QStringLiteral("page")).toInt(&pageOk) : 1;
    const int perPage = query.hasQueryItem(QStringLiteral("per_page"))
        ? query.queryItemValue(QStringLiteral("per_page")).toInt(&sizeOk)
        : 20;
    // A missing page means 1 and a missing per_page 20; a non-number fails the same check as an
    // out-of-range value.
    if (!pageOk || page < 1) {
        return validationError(json::array(
            { validationItem("greater_than_equal", json::array({ "query", "page" }), "Input should be at least 1") }));
    }
    if (!sizeOk || perPage < 1 || perPage > 100) {
        return validationError(json::array({ validationItem(
            "less_than_equal", json::array({ "query", "per_page" }), "Input should be between 1 and 100") }));
    }
    std::lock_guard lock(mutex);
    const std::vector<json> all = listLocked(account);
    json pageItems = json::array();
    // The slice starts at (page−1)×perPage: page 2 of 25 recordings at 20 per page gives items 20
    // to 24, and a page past the end is empty while total stays 25.
    for (size_t i = size_t(page - 1) * size_t(perPage); i < all.size() && pageItems.size() < size_t(perPage); ++i)
        pageItems.push_back(all[i]);
    return HttpResponse::json(200,
        dump(json { { "recordings", pageItems }, { "page", page }, { "per_page", perPage }, { "total", all.size() } }));
}

HttpResponse EmulatorServer::deleteRecording(const QString &id, int account)
{
    std::lock_guard lock(mutex);
    const auto found = std::find_if(recordings.begin(), recordings.end(), [&](const Recording &r) {
        // Only the caller's own recordings match, so another account's id answers 404.
        return r.account == account && QString::fromStdString(r.summary.at("id").get<std::string>()) == id;
    });
    if (found == recordings.end())
        return detail(404, "Recording not found");
    recordings.erase(found);
    // 204 with an empty body.
    return HttpResponse::json(204, {});
}

} // namespace velmora::emulator
