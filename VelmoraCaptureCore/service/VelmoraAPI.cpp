#include "VelmoraCaptureCore/service/VelmoraAPI.h"

#include "Platform/Async.h"
#include "Platform/HostTime.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "VelmoraCaptureCore/diagnostics/AppVersion.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/diagnostics/Redactor.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/ServiceLinks.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QUrlQuery>

namespace velmora {

namespace {

using Key = KeychainStore::Key;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QNetworkRequest serviceRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // Requests carry a bearer token or credentials in their body: never let a redirect take them to
    // another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

ServiceSession::Request authorised(
    const QUrl &url, const QString &token, QByteArray method = "GET", const QByteArray &jsonBody = {})
{
    ServiceSession::Request request;
    request.request = serviceRequest(url);
    if (!jsonBody.isNull())
        request.request.setRawHeader("Content-Type", "application/json");
    request.request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.method = std::move(method);
    request.body = jsonBody;
    request.timeout = VelmoraAPI::requestTimeout;
    return request;
}

/// Removes the stored sign-in, again and again until the keychain has done it or stillWanted() is false;
/// once it is done, nothing is owed any more. owedAtLaunch: what the record a launch found asks; a sign-in
/// it does not cover is another account's, which stays, and the record is cleared.
QCoro::Task<> removeStoredSignIn(std::shared_ptr<TokenStoring> tokens, TokenStoring::StillWanted stillWanted,
    std::chrono::milliseconds wait, QPointer<SignOutKeeper> keeper,
    std::optional<SignOutRecord::Owed> owedAtLaunch = std::nullopt)
{
    for (;;) {
        std::optional<TokenStoring::Removal> removal;
        if (owedAtLaunch) {
            QCoro::Task<std::optional<TokenStoring::Removal>> clearing
                = TokenStoring::clearIfOwnedAsync(tokens, stillWanted,
                    [owed = *owedAtLaunch](const std::optional<QString> &account) { return owed.covers(account); });
            removal = co_await clearing;
        } else {
            QCoro::Task<std::optional<KeychainStatus>> clearing
                = TokenStoring::clearReportingFailureIfWantedAsync(tokens, stillWanted);
            const std::optional<KeychainStatus> status = co_await clearing;
            if (status)
                removal = TokenStoring::Removal { *status, false };
        }
        if (!removal)
            co_return;
        // Asked again here, on the thread that signs in and out: a sign-in or sign-out since keeps the
        // record for itself.
        if (removal->isAnothers) {
            // A sign-in replaced the one signed out before the record could be cleared.
            qCInfo(lcVelmoraAPI, "The sign-out still owed is another account's; its sign-in stays");
            if (stillWanted() && keeper)
                keeper->settle();
            co_return;
        }
        if (removal->status == Keychain::success) {
            if (stillWanted() && keeper)
                keeper->settle();
            co_return;
        }
        if (stillWanted() && keeper)
            keeper->removalFailed(removal->status);
        qCWarning(lcVelmoraAPI, "The keychain kept the sign-in (status %d); removing it again in %lld s",
            int(removal->status), qlonglong(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        co_await sleepFor(wait);
        if (!stillWanted())
            co_return;
        wait = SignOutKeeper::nextRetry(wait);
    }
}

/// What a failure of a call made for signIn means to its caller: once signIn has ended, nothing of it
/// concerns whoever is signed in now.
std::exception_ptr failureFor(const SignInScope &signIn, std::exception_ptr failure)
{
    return signIn() ? std::move(failure) : std::make_exception_ptr(APIError::signInChanged());
}

void requireCurrent(const SignInScope &signIn)
{
    if (!signIn())
        throw APIError::signInChanged();
}

bool isHeaderNameCharacter(QChar c)
{
    static const QString punctuation = QStringLiteral("!#$%&'*+-.^_`|~");
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || punctuation.contains(c);
}

} // namespace

VelmoraAPI::VelmoraAPI(std::shared_ptr<TokenStoring> tokens, IssueReporter *issues, SessionExpired onSessionExpired)
    : VelmoraAPI(std::move(tokens), issues, std::move(onSessionExpired), Options())
{
}

VelmoraAPI::VelmoraAPI(
    std::shared_ptr<TokenStoring> tokens, IssueReporter *issues, SessionExpired onSessionExpired, Options options)
    : m_base(std::move(options.base))
    , m_session(std::make_unique<ServiceSession>(options.session))
    , m_uploadSession(std::make_unique<ServiceSession>(options.uploadSession))
    , m_tokens(std::move(tokens))
    , m_issues(issues)
    , m_refreshGate(std::make_unique<RefreshGate>())
    , m_onSessionExpired(std::move(onSessionExpired))
    , m_known(std::make_shared<Known>())
    , m_removalRetry(options.removalRetry)
    , m_signOut(std::move(options.signOutRecordFile), std::move(options.signOutRecordSecondFile), issues,
          options.removalRetry)
{
    if (std::optional<SignOutRecord::Owed> owed = m_signOut.owed()) {
        // The last run showed a sign-out that the keychain had not carried out by the run's end: the stored
        // sign-in, when it is that account's, is no sign-in, and is removed before anything reads it. The
        // record stays as it is until then.
        qCInfo(lcVelmoraAPI,
            "A sign-out is still owed to the keychain; removing the stored sign-in if it is that account's");
        TokenStoring::StillWanted stillWanted = beginGeneration();
        {
            std::lock_guard lock(m_known->lock);
            m_known->owedAtLaunch = owed;
        }
        // Not awaited: it ends by itself once the items are gone, found to be another account's, or replaced.
        QCoro::Task<> removing
            = removeStoredSignIn(m_tokens, std::move(stillWanted), m_removalRetry, &m_signOut, std::move(owed));
    }
}

VelmoraAPI::~VelmoraAPI() = default;

QUrl VelmoraAPI::defaultBaseURL()
{
    return ServiceLinks::apiBaseURL();
}

TokenStoring::StillWanted VelmoraAPI::wantedWhile(const std::shared_ptr<Known> &known, uint64_t generation)
{
    return [weak = std::weak_ptr(known), generation] {
        const std::shared_ptr<Known> current = weak.lock();
        return current && current->generation.load() == generation;
    };
}

TokenStoring::StillWanted VelmoraAPI::beginGeneration()
{
    m_refreshGate = std::make_unique<RefreshGate>();
    {
        std::lock_guard lock(m_known->lock);
        m_known->owedAtLaunch.reset();
    }
    return wantedWhile(m_known, ++m_known->generation);
}

TokenStoring::StillWanted VelmoraAPI::currentGeneration() const
{
    return wantedWhile(m_known, m_known->generation.load());
}

SignInScope VelmoraAPI::currentSignIn() const
{
    return currentGeneration();
}

void VelmoraAPI::remember(bool signedIn, std::optional<QString> account)
{
    std::lock_guard lock(m_known->lock);
    m_known->signedIn = signedIn;
    m_known->account = std::move(account);
}

bool VelmoraAPI::isSignedIn() const
{
    if (!isMainThread())
        return m_tokens->lookup(Key::accessToken).text.has_value();
    if (const std::optional<KeychainStore::Reading> known = m_tokens->lookupInMemory(Key::accessToken))
        return known->text.has_value();
    std::lock_guard lock(m_known->lock);
    return m_known->signedIn;
}

std::optional<QString> VelmoraAPI::accountName() const
{
    if (!isMainThread())
        return m_tokens->lookup(Key::account).text;
    if (const std::optional<KeychainStore::Reading> known = m_tokens->lookupInMemory(Key::account))
        return known->text;
    std::lock_guard lock(m_known->lock);
    return m_known->account;
}

std::function<SessionAuthenticating::StoredSignIn()> VelmoraAPI::storedSignInReader() const
{
    return [tokens = m_tokens, known = m_known, unchanged = currentGeneration()] {
        StoredSignIn stored;
        const KeychainStore::Reading access = tokens->lookup(Key::accessToken);
        if (access.text) {
            const KeychainStore::Reading account = tokens->lookup(Key::account);
            stored = { account.isAnswer(), account.isAnswer(), account.text };
        } else {
            stored = { access.isAnswer(), false, std::nullopt };
        }
        if (!stored.isAnswered)
            return StoredSignIn { false, false, std::nullopt };
        std::lock_guard lock(known->lock);
        // A sign-in or sign-out while the keychain was read knows better.
        if (!unchanged())
            return stored;
        if (stored.isSignedIn && known->owedAtLaunch && known->owedAtLaunch->covers(stored.accountName)) {
            // The sign-in that signed out in the last run, which the keychain has not removed yet. A sign-in
            // since has dropped owedAtLaunch under this lock before it stored anything, so nothing of it is
            // forgotten here.
            tokens->forgetInMemory();
            stored = { true, false, std::nullopt };
        }
        known->signedIn = stored.isSignedIn;
        known->account = stored.accountName;
        return stored;
    };
}

ServiceSession::Request VelmoraAPI::jsonRequest(const QString &path, const QByteArray &body) const
{
    ServiceSession::Request request;
    request.request = serviceRequest(ServiceLinks::appendingPath(m_base, path));
    request.request.setRawHeader("Content-Type", "application/json");
    request.method = "POST";
    request.body = body;
    request.timeout = requestTimeout;
    return request;
}

QCoro::Task<ServiceSession::Response> VelmoraAPI::sendWithoutToken(ServiceSession::Request request)
{
    std::exception_ptr failure;
    try {
        co_return co_await m_session->data(std::move(request));
    } catch (...) {
        failure = APIError::mapTransportError(std::current_exception());
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> VelmoraAPI::signIn(QString emailOrUsername, QString password)
{
    const API::LoginRequest body { emailOrUsername, password };
    ServiceSession::Request request = jsonRequest(QStringLiteral("auth/login"), body.encode());
    request.request.setRawHeader("X-Velmora-Client-Capabilities", "mfa");

    const ServiceSession::Response response = co_await sendWithoutToken(std::move(request));
    if (response.status == 401)
        throw APIError::invalidCredentials();
    if (!isSuccess(response.status))
        throw APIError::serverError(response.status, response.body);

    const API::LoginResponse login = API::LoginResponse::decode(response.body);
    switch (login.meaning()) {
    case API::LoginResponse::Meaning::challenge:
        throw APIError::mfaRequired(*login.mfa_token);
    case API::LoginResponse::Meaning::grant: {
        QCoro::Task<void> storing = storeSignIn({ *login.access_token, *login.refresh_token }, emailOrUsername);
        co_await storing;
        co_return;
    }
    case API::LoginResponse::Meaning::unrecognised:
        break;
    }
    throw APIError::server(response.status, QStringLiteral("Unrecognised login response"));
}

QCoro::Task<void> VelmoraAPI::verifyMFA(QString token, QString code, QString account)
{
    const API::MfaVerifyRequest body { token, code };
    ServiceSession::Request request = jsonRequest(QStringLiteral("auth/login/mfa-verify"), body.encode());
    const ServiceSession::Response response = co_await sendWithoutToken(std::move(request));
    if (response.status == 400 || response.status == 401)
        throw APIError::mfaCodeRejected();
    if (!isSuccess(response.status))
        throw APIError::serverError(response.status, response.body);
    QCoro::Task<void> storing = storeSignIn(API::TokenPair::decode(response.body), account);
    co_await storing;
}

// Every keychain call below runs off the calling thread (see TokenStoring::writeAsync): a click that waits
// on it keeps the GUI responsive however slowly the keychain answers.
QCoro::Task<void> VelmoraAPI::storeSignIn(API::TokenPair pair, QString account)
{
    // Removals of an earlier sign-in that are still to be tried again must not take this one's items.
    const TokenStoring::StillWanted thisSignIn = beginGeneration();
    const std::pair<QString, Key> items[] = {
        { pair.access_token, Key::accessToken },
        { pair.refresh_token, Key::refreshToken },
        { account, Key::account },
    };
    for (const auto &[value, key] : items) {
        QCoro::Task<KeychainStatus> writing = TokenStoring::writeAsync(m_tokens, value, key);
        const KeychainStatus status = co_await writing;
        if (status != Keychain::success) {
            // An access token without its refresh token or account would look signed in yet could never
            // renew itself or own a visit; the error says the sign-in did not take, so the stored state
            // must not either.
            forgetSignIn(account);
            throw APIError::keychain(status);
        }
    }
    remember(true, account);
    // Its items have replaced those of a sign-out still owed, which must not remove them at the next launch.
    // Not before: a quit part-way through the writes would leave a mix of two sign-ins.
    if (thisSignIn())
        m_signOut.settle();
}

QCoro::Task<void> VelmoraAPI::storeTokenPair(API::TokenPair pair, TokenStoring::StillWanted stillWanted)
{
    const std::pair<QString, Key> items[] = {
        { pair.access_token, Key::accessToken },
        { pair.refresh_token, Key::refreshToken },
    };
    for (const auto &[value, key] : items) {
        QCoro::Task<std::optional<KeychainStatus>> writing
            = TokenStoring::writeIfWantedAsync(m_tokens, value, key, stillWanted);
        const std::optional<KeychainStatus> status = co_await writing;
        if (!status)
            throw APIError::signInChanged(); // signed out, or in anew, meanwhile
        if (*status == Keychain::success)
            continue;
        if (m_issues) {
            m_issues->report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::keychainWriteFailed,
                QStringLiteral("Sign-in credentials could not be saved. Uploads may stop "
                               "until you sign in again."),
                { { QStringLiteral("status"), QString::number(*status) } }));
        }
        throw APIError::keychain(*status);
    }
}

void VelmoraAPI::signOut()
{
    forgetSignIn(accountName());
}

void VelmoraAPI::forgetSignIn(const std::optional<QString> &account)
{
    TokenStoring::StillWanted stillWanted = beginGeneration();
    // Before anything shows the sign-out: a quit, a crash or a logout may come before the keychain answers.
    m_signOut.owe(account);
    m_tokens->forgetInMemory();
    remember(false, std::nullopt);
    // Not awaited: it ends by itself once the items are gone or a new sign-in has replaced them.
    QCoro::Task<> removing = removeStoredSignIn(m_tokens, std::move(stillWanted), m_removalRetry, &m_signOut);
}

QCoro::Task<std::optional<QString>> VelmoraAPI::storedToken(Key key)
{
    QCoro::Task<KeychainStore::Reading> reading = TokenStoring::lookupAsync(m_tokens, key);
    const KeychainStore::Reading result = co_await reading;
    // A keychain that is stuck or refuses says nothing of whether the sign-in is there: the call fails for
    // now and is tried again, and the user stays signed in.
    if (!result.isAnswer())
        throw APIError::keychainUnreadable(result.status);
    co_return result.text;
}

QCoro::Task<QString> VelmoraAPI::tokenFor(SignInScope signIn, Key key)
{
    requireCurrent(signIn);
    std::optional<QString> token;
    std::exception_ptr failure;
    try {
        token = co_await storedToken(key);
    } catch (...) {
        failure = std::current_exception();
    }
    // The read may have seen the items of a sign-in that replaced this one.
    requireCurrent(signIn);
    if (failure)
        std::rethrow_exception(failure);
    if (!token)
        throw APIError::notAuthenticated();
    co_return *token;
}

QCoro::Task<ServiceSession::Response> VelmoraAPI::sendFor(SignInScope signIn, ServiceSession::Request request)
{
    requireCurrent(signIn);
    std::optional<ServiceSession::Response> response;
    std::exception_ptr failure;
    try {
        response = co_await m_session->data(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failureFor(signIn, failure));
    // A success answers what this sign-in asked and counts for it; anything else would be dealt with (a
    // refresh, a retry, a notice) in the name of whoever is signed in now.
    if (!isSuccess(response->status))
        requireCurrent(signIn);
    co_return std::move(*response);
}

QCoro::Task<void> VelmoraAPI::refreshFor(SignInScope signIn)
{
    requireCurrent(signIn);
    // Named, not temporaries: g++ 12 may destroy a temporary of a co_await expression too early.
    const RefreshGate::Refresh refresh = [this, signIn] { return this->refresh(signIn); };
    QCoro::Task<void> refreshing = m_refreshGate->run(refresh);
    std::exception_ptr failure;
    try {
        co_await refreshing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The service ended this very sign-in in answer to its refresh: that is its outcome, not a change.
    if (APIError::isKind(failure, APIError::Kind::sessionExpired))
        std::rethrow_exception(failure);
    std::rethrow_exception(failureFor(signIn, failure));
}

QCoro::Task<void> VelmoraAPI::refresh(SignInScope signIn)
{
    QCoro::Task<QString> reading = tokenFor(signIn, Key::refreshToken);
    const QString used = co_await reading;
    const API::RefreshRequest body { used };
    ServiceSession::Request request = jsonRequest(QStringLiteral("auth/refresh"), body.encode());
    const ServiceSession::Response response = co_await sendWithoutToken(std::move(request));

    // A sign-out or a newer sign-in while the refresh was on its way: its answer belongs to a sign-in
    // that is gone, and must neither bring those tokens back nor clear the new ones.
    requireCurrent(signIn);

    if (response.status == 401) {
        forgetSignIn(accountName());
        if (m_onSessionExpired)
            m_onSessionExpired();
        throw APIError::sessionExpired();
    }
    if (!isSuccess(response.status))
        throw APIError::serverError(response.status, response.body);
    QCoro::Task<void> storing = storeTokenPair(API::TokenPair::decode(response.body), signIn);
    co_await storing;
}

QCoro::Task<QByteArray> VelmoraAPI::authorizedData(RequestBuilder build, SignInScope signIn)
{
    QCoro::Task<QString> reading = tokenFor(signIn, Key::accessToken);
    const QString token = co_await reading;
    QCoro::Task<ServiceSession::Response> sending = sendFor(signIn, build(token));
    const ServiceSession::Response first = co_await sending;
    if (first.status != 401) {
        if (isSuccess(first.status))
            co_return first.body;
        throw APIError::serverError(first.status, first.body);
    }

    QCoro::Task<void> refreshing = refreshFor(signIn);
    co_await refreshing;
    QCoro::Task<QString> rereading = tokenFor(signIn, Key::accessToken);
    QString renewed = co_await rereading;
    if (renewed == token) {
        QCoro::Task<void> again = refreshFor(signIn);
        co_await again;
        QCoro::Task<QString> readingAgain = tokenFor(signIn, Key::accessToken);
        renewed = co_await readingAgain;
    }
    QCoro::Task<ServiceSession::Response> retrying = sendFor(signIn, build(renewed));
    const ServiceSession::Response retried = co_await retrying;
    if (isSuccess(retried.status))
        co_return retried.body;
    throw APIError::serverError(retried.status, retried.body);
}

QCoro::Task<API::UserProfile> VelmoraAPI::profile()
{
    const QUrl url = ServiceLinks::appendingPath(m_base, QStringLiteral("auth/me"));
    const RequestBuilder build = [url](const QString &token) { return authorised(url, token); };
    const QByteArray body = co_await authorizedData(build, currentSignIn());
    co_return API::UserProfile::decode(body);
}

QCoro::Task<QList<API::RecordingSummary>> VelmoraAPI::recentRecordings(int pageSize)
{
    const SignInScope signIn = currentSignIn();
    QUrl url = ServiceLinks::appendingPath(m_base, QStringLiteral("recordings"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("per_page"), QString::number(pageSize));
    url.setQuery(query);
    if (!url.isValid())
        throw APIError::server(0, QStringLiteral("Malformed recordings URL"));
    const RequestBuilder build = [url](const QString &token) { return authorised(url, token); };
    const QByteArray body = co_await authorizedData(build, signIn);
    co_return API::RecordingListResponse::decode(body).recordings;
}

QCoro::Task<void> VelmoraAPI::deleteRecording(QString recordingID)
{
    return deleteRecording(std::move(recordingID), currentSignIn());
}

QCoro::Task<void> VelmoraAPI::deleteRecording(QString recordingID, SignInScope signIn)
{
    // The identifier becomes exactly one path segment: "..", "" or "a/b" cannot reach another resource.
    const std::optional<QUrl> url = ServiceLinks::recordingResourceURL(m_base, recordingID);
    if (!url)
        throw APIError::server(0, QStringLiteral("Malformed recording URL"));
    const RequestBuilder build = [url = *url](const QString &token) { return authorised(url, token, "DELETE"); };
    co_await authorizedData(build, signIn);
}

QCoro::Task<QString> VelmoraAPI::upload(VisitUpload job)
{
    return upload(std::move(job), currentSignIn());
}

QCoro::Task<QString> VelmoraAPI::upload(VisitUpload job, SignInScope signIn)
{
    const QString filePath = job.fileURL.toLocalFile();
    const QString fileName = job.fileURL.fileName();
    const QUrl signedURLEndpoint = ServiceLinks::appendingPath(m_base, QStringLiteral("recordings/upload-url"));

    const uint64_t step1Start = HostTime::continuousNow();
    const RequestBuilder signedURL = [signedURLEndpoint, fileName](const QString &token) {
        API::SignedUrlRequest body;
        body.fileName = fileName;
        return authorised(signedURLEndpoint, token, "POST", body.encode());
    };
    const QByteArray signedURLBody = co_await authorizedData(signedURL, signIn);
    const API::SignedUrlResponse target = API::SignedUrlResponse::decode(signedURLBody);
    const auto step1 = std::chrono::nanoseconds(HostTime::continuousNow() - step1Start);

    const QDateTime transferStart = QDateTime::currentDateTimeUtc();
    const uint64_t step2Start = HostTime::continuousNow();
    // The file goes to storage only for the sign-in that asked for the URL, and its outcome is that
    // sign-in's: once it has ended, nothing of this delivery goes on.
    requireCurrent(signIn);
    std::exception_ptr transferFailure;
    try {
        co_await transfer(target, filePath);
    } catch (...) {
        transferFailure = std::current_exception();
    }
    if (transferFailure)
        std::rethrow_exception(failureFor(signIn, transferFailure));
    const auto step2 = std::chrono::nanoseconds(HostTime::continuousNow() - step2Start);
    const QDateTime transferEnd = QDateTime::currentDateTimeUtc();

    API::UploadTiming timing;
    timing.step1_duration_ms = API::UploadTiming::milliseconds(step1);
    timing.step2_duration_ms = API::UploadTiming::milliseconds(step2);
    timing.total_upload_ms = API::UploadTiming::milliseconds(step1 + step2);
    timing.retry_count = job.retryCount;
    const QFileInfo file(filePath);
    timing.bytes_transferred = file.exists() ? file.size() : 0;
    timing.transfer_start = transferStart;
    timing.transfer_end = transferEnd;

    API::CreateRecordingRequest registration;
    registration.storage_path = target.storagePath;
    registration.idempotency_key = job.idempotencyKey;
    registration.name = fileName;
    registration.dictation = job.isDictation;
    registration.duration = job.duration;
    registration.recorded_at = job.recordedAt;
    registration.app_build = AppVersion::build();
    registration.upload_timing = timing;
    registration.capture_quality = job.quality;

    const QUrl registrationEndpoint = ServiceLinks::appendingPath(m_base, QStringLiteral("recordings/from-storage"));
    const RequestBuilder registering = [registrationEndpoint, registration](const QString &token) {
        return authorised(registrationEndpoint, token, "POST", registration.encode());
    };
    const QByteArray registered = co_await authorizedData(registering, signIn);
    const API::RecordingResponse recording = API::RecordingResponse::decode(registered);
    qCInfo(lcVelmoraAPI).noquote() << "Registered recording" << Redactor::scrubText(recording.id);
    co_return recording.id;
}

bool VelmoraAPI::isAcceptableUploadURL(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    // Plain HTTP only to this computer: the local stand-in for the service.
    const QHostAddress address(url.host());
    return url.scheme() == u"http" && !address.isNull() && address.isLoopback();
}

bool VelmoraAPI::isAcceptableRequiredHeader(const QString &name, const QString &value)
{
    if (name.isEmpty() || !std::all_of(name.cbegin(), name.cend(), isHeaderNameCharacter))
        return false;
    if (value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0)))
        return false;
    // These frame the request or carry credentials; they are the HTTP stack's or nobody's to set.
    static const QStringList reserved
        = { QStringLiteral("host"), QStringLiteral("content-length"), QStringLiteral("transfer-encoding"),
              QStringLiteral("connection"), QStringLiteral("authorization"), QStringLiteral("cookie") };
    return !reserved.contains(name.toLower());
}

QCoro::Task<void> VelmoraAPI::transfer(API::SignedUrlResponse target, QString filePath)
{
    const QUrl url(target.uploadUrl, QUrl::StrictMode);
    if (!isAcceptableUploadURL(url))
        throw APIError::server(0, QStringLiteral("Malformed upload URL"));

    ServiceSession::Request request;
    request.request = QNetworkRequest(url);
    // A signed URL names exactly one place; the file goes there or nowhere.
    request.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.request.setRawHeader("Content-Type", "audio/wav");
    for (const auto &[name, value] : target.requiredHeaders.value_or(API::SignedUrlResponse::Headers())) {
        if (!isAcceptableRequiredHeader(name, value)) {
            qCWarning(lcVelmoraAPI) << "Ignored a header that the upload URL's answer required";
            continue;
        }
        request.request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    request.method = "PUT";
    request.timeout = requestTimeout;

    const ServiceSession::Response response = co_await m_uploadSession->uploadFile(std::move(request), filePath);
    if (!isSuccess(response.status))
        throw APIError::upload(response.status);
}

} // namespace velmora
