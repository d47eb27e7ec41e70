#pragma once

#include "VelmoraCaptureCore/service/AccountReading.h"
#include "VelmoraCaptureCore/service/RecordingBrowsing.h"
#include "VelmoraCaptureCore/service/RefreshGate.h"
#include "VelmoraCaptureCore/service/ServiceSession.h"
#include "VelmoraCaptureCore/service/SessionAuthenticating.h"
#include "VelmoraCaptureCore/service/TokenStoring.h"
#include "VelmoraCaptureCore/service/VisitUploading.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class IssueReporter;

/// The one client of the service's HTTP API. The user is signed in exactly while the token store holds
/// an access token. Authorised calls carry it as a bearer token; a 401 has the token pair refreshed
/// through the refresh gate, so concurrent callers share one refresh, and the call is sent once more.
///
/// isSignedIn() and accountName() never wait on the keychain on the GUI thread: there they answer what
/// the token store knows from memory, or else what this client last learned (the stored sign-in read at
/// launch, its own sign-in and sign-out). Off the GUI thread they read the token store, and may wait.
/// A keychain that did not answer at all is taken to keep the sign-in it may hold, so that visits can
/// still be recorded; they wait on this computer until the keychain answers.
///
/// Operations are coroutines on the GUI thread; several may run at once. Failures are APIError values,
/// TransportError (sign-in, verification and refresh turn the out-of-reach ones into
/// APIError::unreachable), DecodingError for an answer that does not read, and EncodingError for a body
/// that does not encode.
class VelmoraAPI final : public SessionAuthenticating,
                         public AccountReading,
                         public VisitUploading,
                         public RecordingBrowsing
{
public:
    /// Every request's own limit on the wait for the next bytes.
    static constexpr std::chrono::seconds requestTimeout { 60 };

    /// Builds an authorised request from the access token; called once per attempt.
    using RequestBuilder = std::function<ServiceSession::Request(const QString &accessToken)>;
    using SessionExpired = std::function<void()>;

    struct Options
    {
        QUrl base = defaultBaseURL();
        ServiceSession::Configuration session = ServiceSession::Configuration::api();
        ServiceSession::Configuration uploadSession = ServiceSession::Configuration::upload();
    };

    /// issues may be null (nothing is reported then); onSessionExpired runs when the service rejects
    /// the refresh token, after the tokens were cleared.
    VelmoraAPI(std::shared_ptr<TokenStoring> tokens, IssueReporter *issues, SessionExpired onSessionExpired);
    VelmoraAPI(
        std::shared_ptr<TokenStoring> tokens, IssueReporter *issues, SessionExpired onSessionExpired, Options options);
    ~VelmoraAPI() override;

    /// The compiled-in API base URL, ending in "/api/v1".
    static QUrl defaultBaseURL();

    const QUrl &base() const { return m_base; }
    TokenStoring &tokens() const { return *m_tokens; }
    RefreshGate &refreshGate() { return m_refreshGate; }

    bool isSignedIn() const override;
    std::optional<QString> accountName() const override;
    QCoro::Task<void> signIn(QString emailOrUsername, QString password) override;
    QCoro::Task<void> verifyMFA(QString token, QString code, QString account) override;
    QCoro::Task<void> signOut() override;

    QCoro::Task<API::UserProfile> profile() override;

    QCoro::Task<QString> upload(VisitUpload upload) override;
    QCoro::Task<QList<API::RecordingSummary>> recentRecordings(int pageSize) override;
    QCoro::Task<void> deleteRecording(QString recordingID) override;

    /// Exchanges the stored refresh token for a new pair. Run only through the refresh gate.
    QCoro::Task<void> refresh();
    /// Sends an authorised request and answers the body of a 2xx answer.
    QCoro::Task<QByteArray> authorizedData(RequestBuilder build);

    /// Whether the service's upload URL may be used: https with a host, or plain http to a loopback
    /// address (a service on this computer).
    static bool isAcceptableUploadURL(const QUrl &url);
    /// Whether a header the service requires on the upload may be set: a valid name and a value
    /// without CR, LF or NUL, and none of the headers that frame the request or carry credentials.
    static bool isAcceptableRequiredHeader(const QString &name, const QString &value);

private:
    ServiceSession::Request jsonRequest(const QString &path, const QByteArray &body) const;
    QCoro::Task<ServiceSession::Response> sendWithoutToken(ServiceSession::Request request);
    QCoro::Task<void> storeSignIn(API::TokenPair pair, QString account);
    QCoro::Task<void> storeTokenPair(API::TokenPair pair);
    /// The stored text of key, read off the calling thread; none when absent or unreadable.
    QCoro::Task<std::optional<QString>> storedToken(KeychainStore::Key key);
    QCoro::Task<void> transfer(API::SignedUrlResponse target, QString filePath);
    /// The token store's reading of key: from memory only on the GUI thread (none when it would have to
    /// ask the keychain), otherwise from the store.
    std::optional<KeychainStore::Reading> readingWithoutWaitingOnTheGUIThread(KeychainStore::Key key) const;
    void remember(bool signedIn, std::optional<QString> account);

    QUrl m_base;
    std::unique_ptr<ServiceSession> m_session;
    std::unique_ptr<ServiceSession> m_uploadSession;
    std::shared_ptr<TokenStoring> m_tokens;
    IssueReporter *m_issues;
    RefreshGate m_refreshGate;
    SessionExpired m_onSessionExpired;

    /// What the client last learned of the stored sign-in; any thread.
    mutable std::mutex m_knownLock;
    mutable bool m_knownSignedIn = false;
    mutable std::optional<QString> m_knownAccount;
};

} // namespace velmora
