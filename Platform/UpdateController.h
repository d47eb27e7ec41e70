#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

/// Checks a signed update feed and tells the user where a newer version is. It never downloads or runs
/// anything: updates are installed by the user (or the system's packages).
///
/// The feed, served at the build's feed URL, is a UTF-8 JSON object of two strings:
///     { "payload": "<base64 of the signed document>",
///       "signature": "<base64 of the 64-byte Ed25519 signature of exactly the decoded payload bytes>" }
/// The signed document is a UTF-8 JSON object; other members are ignored:
///     { "format": 1,
///       "version": "1.4.0",       the version shown to the user
///       "build": "57",            compared with this build's number, as dot-separated whole numbers
///       "url": "https://…" }      where the new version is (https only)
/// The public key is the base64 of the 32 raw Ed25519 key bytes; scripts/update-signing-key makes a key
/// pair and signs documents. The payload is read only after its signature verified.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    struct Update
    {
        QString version;
        QString build;
        QUrl url;
        bool operator==(const Update &) const = default;
    };

    struct Error
    {
        QString domain;
        int code = 0;
        QString message;
    };

    static inline const QString errorDomain = QStringLiteral("co.velmora.VelmoraCapture.UpdateController");
    enum ErrorCode { feedUnavailable = 1, feedRejected = 2 };

    /// The two decisions the application makes about updates; called on the GUI thread.
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        /// Absent allows the check; an error refuses it.
        virtual std::optional<Error> mayPerformUpdateCheck() = 0;
        /// True keeps announce to be called later (and only the newest kept one counts); false lets the
        /// controller announce the update at once.
        virtual bool shouldPostponeAnnouncement(const Update &update, std::function<void()> announce) = 0;
    };

    struct Options
    {
        QUrl feedURL;
        /// The 32 raw bytes of the Ed25519 public key.
        QByteArray publicKey;
        /// This build's number.
        QString currentBuild;
        /// The first scheduled check comes this long after start, then one every checkInterval; zero
        /// interval: no scheduled checks.
        std::chrono::milliseconds firstCheckDelay = std::chrono::minutes(1);
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);
        /// Test seam: accept a plain-HTTP feed on a loopback address.
        bool allowLoopbackHTTP = false;
    };

    /// The controller for the build's compiled-in feed URL and key, or nullptr when the build has neither
    /// (updates come from the system's packages) or either is unusable (logged).
    static std::unique_ptr<UpdateController> fromBundle(Delegate &delegate);
    /// nullptr when the URL is not https (or loopback http with the seam) or the key is not an Ed25519
    /// public key. Starts the schedule at once.
    static std::unique_ptr<UpdateController> make(
        const QString &feedURL, const QString &publicKey, Delegate &delegate, Options options);
    static std::unique_ptr<UpdateController> make(const QString &feedURL, const QString &publicKey, Delegate &delegate);
    /// The raw key bytes of a base64 Ed25519 public key; absent when it is not one.
    static std::optional<QByteArray> decodePublicKey(const QString &base64);

    ~UpdateController() override;

    /// False while a check runs.
    bool canCheckForUpdates() const { return !m_reply; }
    /// A check now ("Check Now…"); ignored while one runs. The delegate may refuse it.
    void checkForUpdates();

    /// Verifies a feed and reads its document; throws std::runtime_error saying why when it does not
    /// verify or does not have the form above.
    static Update readFeed(const QByteArray &feed, const QByteArray &publicKey);
    /// Whether build a is newer than build b ("1.10" > "1.9" > "1"); text that is not dot-separated whole
    /// numbers is never newer.
    static bool isNewerBuild(const QString &a, const QString &b);

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    /// A newer version, announced once the delegate let it through.
    void updateAnnounced(const velmora::UpdateController::Update &update);
    /// The check found nothing newer.
    void noUpdateFound();
    /// The check was refused, could not fetch the feed, or the feed was rejected.
    void checkFailed(const velmora::UpdateController::Error &error);

private:
    UpdateController(Delegate &delegate, Options options);
    void scheduledCheck();
    void finishCheck();

    Delegate &m_delegate;
    Options m_options;
    QTimer m_schedule;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
};

} // namespace velmora
