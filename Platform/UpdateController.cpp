/*
 * Checks a signed update feed over HTTPS and announces a newer build. checkForUpdates() sends one
 * request at a time, after asking the delegate; finishCheck() takes the reply, readFeed() verifies
 * the Ed25519 signature over the base64 payload before parsing it, and isNewerBuild() compares the
 * build it names with the running one. m_reply is non-null exactly while a request is in flight,
 * and canCheckForUpdatesChanged() follows it. A single-shot timer, started only when checkInterval
 * is positive, repeats the check.
 */
#include "Platform/UpdateController.h"

#include "BundleInfoValues.h"
#include "Platform/BundleInfo.h"
#include "Platform/Log.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

// A feed is a few hundred bytes; anything far larger is not one.
constexpr qint64 maximumFeedSize = 64 * 1024;

// Plain http is accepted only with allowLoopbackHTTP and a host that parses as a literal loopback
// address; a host name such as localhost does not parse and is refused. URLs carrying user info
// are refused in every case.
bool isUsableFeedURL(const QUrl &url, bool allowLoopbackHTTP)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return allowLoopbackHTTP && url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

bool verifySignature(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message)
{
    // Each key and context made here is freed before returning, on every path.
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<const unsigned char *>(publicKey.constData()), size_t(publicKey.size()));
    if (!key)
        return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool valid = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
               size_t(message.size()))
            == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

std::optional<QByteArray> strictBase64(const std::string &text)
{
    // AbortOnBase64DecodingErrors makes any character outside the alphabet fail the whole decode
    // instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(text), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString stringMember(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    // Missing, non-text and empty members all throw, naming the key, so readFeed rejects the whole
    // feed.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        throw std::runtime_error(std::string("the signed document has no \"") + key + "\" text");
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QList<qulonglong>> buildNumbers(const QString &build)
{
    QList<qulonglong> numbers;
    for (const QString &part : build.split(QLatin1Char('.'))) {
        bool ok = false;
        // An empty part ("1..2"), a trailing dot or any non-digit character rejects the whole
        // build; a part too large for qulonglong fails toULongLong and is rejected too.
        if (part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        numbers.append(part.toULongLong(&ok));
        if (!ok)
            return std::nullopt;
    }
    return numbers;
}

} // namespace

std::optional<QByteArray> UpdateController::decodePublicKey(const QString &base64)
{
    // Surrounding whitespace is trimmed; the 32 decoded bytes must also be accepted by OpenSSL as
    // an Ed25519 key. That test key is freed, and the raw bytes are returned.
    const auto key = strictBase64(base64.trimmed().toStdString());
    if (!key || key->size() != 32)
        return std::nullopt;
    EVP_PKEY *parsed = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key->constData()), size_t(key->size()));
    if (!parsed)
        return std::nullopt;
    EVP_PKEY_free(parsed);
    return key;
}

std::unique_ptr<UpdateController> UpdateController::fromBundle(Delegate &delegate)
{
    const QString feedURL = QStringLiteral(VELMORA_UPDATE_FEED_URL);
    const QString publicKey = QStringLiteral(VELMORA_UPDATE_PUBLIC_KEY);
    // With both values empty, updates are simply off, with no warning; with only one of them
    // empty, make() logs why and returns null.
    if (feedURL.isEmpty() && publicKey.isEmpty())
        return nullptr;
    Options options;
    options.currentBuild = QStringLiteral(VELMORA_BUILD_NUMBER);
    return make(feedURL, publicKey, delegate, std::move(options));
}

std::unique_ptr<UpdateController> UpdateController::make(
    const QString &feedURL, const QString &publicKey, Delegate &delegate, Options options)
{
    options.feedURL = QUrl(feedURL, QUrl::StrictMode);
    if (!isUsableFeedURL(options.feedURL, options.allowLoopbackHTTP)) {
        qCWarning(lcAppUpdater) << "No update checks: the feed URL is not an https URL";
        return nullptr;
    }
    // The placeholder key counts as no key at all.
    const auto key = publicKey == BundleInfo::updatePublicKeyPlaceholder ? std::nullopt : decodePublicKey(publicKey);
    if (!key) {
        qCWarning(lcAppUpdater) << "No update checks: the public key is not an Ed25519 public key";
        return nullptr;
    }
    options.publicKey = *key;
    return std::unique_ptr<UpdateController>(new UpdateController(delegate, std::move(options)));
}

std::unique_ptr<UpdateController> UpdateController::make(
    const QString &feedURL, const QString &publicKey, Delegate &delegate)
{
    return make(feedURL, publicKey, delegate, Options());
}

UpdateController::UpdateController(Delegate &delegate, Options options)
    : m_delegate(delegate)
    , m_options(std::move(options))
{
    // A zero or negative interval leaves the timer unconnected, so checks happen only when
    // checkForUpdates() is called.
    if (m_options.checkInterval.count() > 0) {
        m_schedule.setSingleShot(true);
        connect(&m_schedule, &QTimer::timeout, this, &UpdateController::scheduledCheck);
        m_schedule.start(m_options.firstCheckDelay);
    }
}

UpdateController::~UpdateController()
{
    if (m_reply) {
        // Disconnected before abort(), because abort() emits finished, which would otherwise run
        // finishCheck() on a controller being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void UpdateController::scheduledCheck()
{
    checkForUpdates();
    // Restarted after every scheduled check, so the interval runs from the start of the previous
    // check, not from its answer.
    m_schedule.start(m_options.checkInterval);
}

void UpdateController::checkForUpdates()
{
    // A second call while a request is in flight is ignored.
    if (m_reply)
        return;
    if (const auto refusal = m_delegate.mayPerformUpdateCheck()) {
        emit checkFailed(*refusal);
        return;
    }
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(m_options.feedURL);
    // Redirects are followed only when they do not go from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(m_options.transferTimeout.count()));
    m_reply = m_network->get(request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // A reply growing past 64 KiB is aborted; its finished signal then carries a network
        // error, which is reported as feedUnavailable.
        if (received > maximumFeedSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &UpdateController::finishCheck);
    emit canCheckForUpdatesChanged(false);
}

void UpdateController::finishCheck()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // deleteLater keeps the reply readable until the end of this method.
    reply->deleteLater();
    const QByteArray body = reply->bytesAvailable() <= maximumFeedSize ? reply->readAll() : QByteArray();
    const QNetworkReply::NetworkError networkError = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_reply = nullptr;
    // Emitted before the outcome signals, so a handler of those may start another check at once.
    emit canCheckForUpdatesChanged(true);

    if (networkError != QNetworkReply::NoError || status != 200) {
        qCWarning(lcAppUpdater) << "The update feed could not be fetched:" << networkError << status;
        emit checkFailed({ errorDomain, feedUnavailable, QStringLiteral("The update feed could not be fetched.") });
        return;
    }
    Update update;
    try {
        update = readFeed(body, m_options.publicKey);
    } catch (const std::exception &error) {
        qCWarning(lcAppUpdater) << "The update feed was ignored:" << error.what();
        emit checkFailed({ errorDomain, feedRejected,
            QStringLiteral("The update feed failed its signature check and was ignored.") });
        return;
    }
    if (!isNewerBuild(update.build, m_options.currentBuild)) {
        qCInfo(lcAppUpdater) << "No newer version than build" << m_options.currentBuild;
        emit noUpdateFound();
        return;
    }
    qCInfo(lcAppUpdater) << "A newer version is available:" << update.version << update.build;
    // The delegate may keep announce and call it later; the QPointer drops the call if the
    // controller is gone by then. A false return means the delegate did not postpone, so the
    // update is announced now.
    QPointer<UpdateController> self(this);
    auto announce = [self, update] {
        if (self)
            emit self->updateAnnounced(update);
    };
    if (!m_delegate.shouldPostponeAnnouncement(update, announce))
        announce();
}

UpdateController::Update UpdateController::readFeed(const QByteArray &feed, const QByteArray &publicKey)
{
    // Parsing with exceptions off yields a discarded value instead of throwing on malformed JSON.
    const auto envelope = nlohmann::json::parse(feed.cbegin(), feed.cend(), nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object())
        throw std::runtime_error("the feed is not a JSON object");
    const auto payloadIt = envelope.find("payload");
    const auto signatureIt = envelope.find("signature");
    if (payloadIt == envelope.end() || !payloadIt->is_string() || signatureIt == envelope.end()
        || !signatureIt->is_string())
        throw std::runtime_error("the feed lacks its payload or signature text");
    const auto payload = strictBase64(payloadIt->get<std::string>());
    const auto signature = strictBase64(signatureIt->get<std::string>());
    // An Ed25519 signature is always 64 bytes.
    if (!payload || !signature || signature->size() != 64)
        throw std::runtime_error("the payload or signature is not base64 of the right size");
    // The signature covers the decoded payload bytes, and nothing in them is parsed before it
    // verifies.
    if (!verifySignature(publicKey, *signature, *payload))
        throw std::runtime_error("the signature does not verify with this build's key");

    const auto document = nlohmann::json::parse(payload->cbegin(), payload->cend(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw std::runtime_error("the signed document is not a JSON object");
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_integer() || format->get<int64_t>() != 1)
        throw std::runtime_error("the signed document is not of format 1");
    Update update;
    update.version = stringMember(document, "version");
    update.build = stringMember(document, "build");
    update.url = QUrl(stringMember(document, "url"), QUrl::StrictMode);
    if (!update.url.isValid() || update.url.scheme() != QLatin1String("https") || update.url.host().isEmpty())
        throw std::runtime_error("the signed document's url is not an https URL");
    // Checked here so that isNewerBuild never meets an unparsable announced build.
    if (!buildNumbers(update.build))
        throw std::runtime_error("the signed document's build is not dot-separated whole numbers");
    return update;
}

bool UpdateController::isNewerBuild(const QString &a, const QString &b)
{
    const auto left = buildNumbers(a);
    const auto right = buildNumbers(b);
    // An unparsable a is never newer; a parsable a beats an unparsable b. Missing parts count as
    // 0: "1.10" against "1.9" compares 1 = 1, then 10 > 9, so true; "2" against "2.0" pads to [2,
    // 0] and ends equal, so false.
    if (!left)
        return false;
    if (!right)
        return true;
    for (qsizetype i = 0; i < std::max(left->size(), right->size()); ++i) {
        const qulonglong x = i < left->size() ? left->at(i) : 0;
        const qulonglong y = i < right->size() ? right->at(i) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace velmora
