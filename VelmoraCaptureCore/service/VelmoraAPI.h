#pragma once

#include "VelmoraCaptureCore/service/AccountReading.h"
#include "VelmoraCaptureCore/service/RecordingBrowsing.h"
#include "VelmoraCaptureCore/service/RefreshGate.h"
#include "VelmoraCaptureCore/service/ServiceSession.h"
#include "VelmoraCaptureCore/service/SessionAuthenticating.h"
#include "VelmoraCaptureCore/service/SignOutKeeper.h"
#include "VelmoraCaptureCore/service/TokenStoring.h"
#include "VelmoraCaptureCore/service/VisitUploading.h"

#include <QUrl>

#include <atomic>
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
/// the token store knows from memory, or else what this client last learned (its own sign-in and
/// sign-out). Off the GUI thread they read the token store, and may wait. A keychain that gives no answer
/// is not taken for a sign-in.
///
/// A sign-out takes effect at once; the keychain's items are removed behind it, and the removal is tried
/// again until they are gone, so that no part of a sign-in outlives it. That a removal is owed is kept in
/// the settings (or, where they cannot take it, in a second file) until the keychain has done it, with the
/// account signed out. A client that finds it owed at construction removes the stored sign-in first when it
/// is that account's, and knows of no sign-in meanwhile, whatever the keychain still holds; another account's
/// sign-in stays, and the record is cleared. A record that cannot be written is written again until it is,
/// and the sign-out is told to be at risk meanwhile (SignOutKeeper).
///
/// A token the keychain cannot read (no answer, or a refusal) fails the call with
/// APIError::keychainUnreadable, to be tried again: only a token that is not there means signed out.
///
/// Every authorised call belongs to the sign-in current when it was made (a SignInScope). It reads that
/// sign-in's tokens and sends, refreshes and retries only while that sign-in is still the current one; an
/// answer that comes after it ended counts for it when it is a success, and otherwise ends the call with
/// APIError::signInChanged, so that nothing asked for one account is done, retried or reported for another.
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
        /// The wait before a removal of the stored sign-in that the keychain did not carry out is tried
        /// again, and before a sign-out the settings could not take is written down again; each later wait
        /// doubles, up to a minute.
        std::chrono::milliseconds removalRetry = std::chrono::seconds(2);
        /// The settings file that says whether a sign-out is still owed to the keychain; empty: the
        /// application's own settings.
        QString signOutRecordFile {};
        /// The file in the recordings folder that says so when the settings cannot take it; empty: none.
        QString signOutRecordSecondFile {};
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

    bool isSignedIn() const override;
    std::optional<QString> accountName() const override;
    std::function<StoredSignIn()> storedSignInReader() const override;
    QCoro::Task<void> signIn(QString emailOrUsername, QString password) override;
    QCoro::Task<void> verifyMFA(QString token, QString code, QString account) override;
    void signOut() override;
    const SignOutKeeper &signOutKeeper() const override { return m_signOut; }

    QCoro::Task<API::UserProfile> profile() override;

    SignInScope currentSignIn() const override;
    QCoro::Task<QString> upload(VisitUpload upload, SignInScope signIn) override;
    /// Uploads for the sign-in current now.
    QCoro::Task<QString> upload(VisitUpload upload);
    QCoro::Task<QList<API::RecordingSummary>> recentRecordings(int pageSize) override;
    QCoro::Task<void> deleteRecording(QString recordingID) override;
    QCoro::Task<void> deleteRecording(QString recordingID, SignInScope signIn) override;

    /// Exchanges signIn's stored refresh token for a new pair, stored only while signIn is current. Run only
    /// through the refresh gate.
    QCoro::Task<void> refresh(SignInScope signIn);
    /// Sends an authorised request for signIn and answers the body of a 2xx answer.
    QCoro::Task<QByteArray> authorizedData(RequestBuilder build, SignInScope signIn);

    /// Whether the service's upload URL may be used: https with a host, or plain http to a loopback
    /// address (a service on this computer).
    static bool isAcceptableUploadURL(const QUrl &url);
    /// Whether a header the service requires on the upload may be set: a valid name and a value
    /// without CR, LF or NUL, and none of the headers that frame the request or carry credentials.
    static bool isAcceptableRequiredHeader(const QString &name, const QString &value);

private:
    /// What the client last learned of the stored sign-in; any thread. Shared with keychain work that may
    /// outlive the client.
    struct Known
    {
        std::mutex lock;
        bool signedIn = false;
        std::optional<QString> account;
        /// Counts sign-ins and sign-outs: work begun for an earlier one is dropped.
        std::atomic<uint64_t> generation { 0 };
        /// What the record found at construction asks to remove, until a sign-in or sign-out takes over:
        /// a stored sign-in it covers is no sign-in, even before the keychain has removed it.
        std::optional<SignOutRecord::Owed> owedAtLaunch;
    };

    ServiceSession::Request jsonRequest(const QString &path, const QByteArray &body) const;
    QCoro::Task<ServiceSession::Response> sendWithoutToken(ServiceSession::Request request);
    QCoro::Task<void> storeSignIn(API::TokenPair pair, QString account);
    QCoro::Task<void> storeTokenPair(API::TokenPair pair, TokenStoring::StillWanted stillWanted);
    /// Forgets the stored sign-in of account (none: one without its account) at once and has the keychain's
    /// items removed behind it.
    void forgetSignIn(const std::optional<QString> &account);
    /// Starts a new generation of the stored sign-in (a sign-in or sign-out): work of older ones is dropped.
    TokenStoring::StillWanted beginGeneration();
    /// Whether the generation current now is still current when asked.
    TokenStoring::StillWanted currentGeneration() const;
    static TokenStoring::StillWanted wantedWhile(const std::shared_ptr<Known> &known, uint64_t generation);
    /// The stored text of key, read off the calling thread; none when absent. Throws
    /// APIError::keychainUnreadable when the keychain did not say.
    QCoro::Task<std::optional<QString>> storedToken(KeychainStore::Key key);
    /// signIn's stored text of key. Throws APIError::notAuthenticated when there is none, and
    /// APIError::signInChanged when signIn is not current before or after the read.
    QCoro::Task<QString> tokenFor(SignInScope signIn, KeychainStore::Key key);
    /// Sends an authorised request for signIn. A failure, or an answer other than a success, that comes
    /// once signIn is no longer current ends as APIError::signInChanged.
    QCoro::Task<ServiceSession::Response> sendFor(SignInScope signIn, ServiceSession::Request request);
    /// Refreshes signIn's tokens through the gate of the current sign-in.
    QCoro::Task<void> refreshFor(SignInScope signIn);
    QCoro::Task<void> transfer(API::SignedUrlResponse target, QString filePath);
    void remember(bool signedIn, std::optional<QString> account);

    QUrl m_base;
    std::unique_ptr<ServiceSession> m_session;
    std::unique_ptr<ServiceSession> m_uploadSession;
    std::shared_ptr<TokenStoring> m_tokens;
    IssueReporter *m_issues;
    /// A new gate for each sign-in: a refresh still on its way for an earlier one is never joined.
    std::unique_ptr<RefreshGate> m_refreshGate;
    SessionExpired m_onSessionExpired;
    std::shared_ptr<Known> m_known;
    std::chrono::milliseconds m_removalRetry;
    SignOutKeeper m_signOut;
};

} // namespace velmora
