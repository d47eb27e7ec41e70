#pragma once

#include "Platform/Async.h"
#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/service/VisitUpload.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

class IssueReporter;
class NetworkMonitor;
class RecordingStore;
class VisitUploading;

/// Uploads the finished visits that wait in the local store, one at a time, until the service has
/// confirmed each: a confirmed visit leaves the store with its audio. A failed attempt is written back
/// with its error and count and tried again, without a limit, by the retry loop, when the network
/// returns and after a sign-in. A visit recorded under one account is uploaded only while that account
/// is signed in; otherwise it waits on this computer. GUI thread only.
class DeliveryCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(velmora::DeliveryCoordinator::Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QList<velmora::Recording> pending READ pending WRITE setPending NOTIFY pendingChanged)

public:
    /// The outcome of the latest delivery attempt, for the recorder card.
    struct Status
    {
        enum class Case {
            uploading, ///< visitID: the local recording being sent
            delivered, ///< text: the service's identifier of the new recording
            failed, ///< text: the failure's message
            idle, ///< nothing to show, also after an upload the user's delete made moot
        };

        Case kind = Case::idle;
        QUuid visitID;
        QString text;
        /// The account of the visit it tells of (Recording::account); empty for a visit that names none.
        QString account;

        static Status uploading(QUuid visitID, QString account = {})
        {
            return { Case::uploading, visitID, {}, std::move(account) };
        }
        static Status delivered(QString recordingID, QString account = {})
        {
            return { Case::delivered, {}, std::move(recordingID), std::move(account) };
        }
        static Status failed(QString reason, QString account = {})
        {
            return { Case::failed, {}, std::move(reason), std::move(account) };
        }
        static Status idle() { return {}; }

        /// Whether it tells the signed-in account (none: nobody signed in) of its own: a status of another
        /// account's visit is not theirs to see.
        bool isFor(const std::optional<QString> &signedInAccount) const;

        friend bool operator==(const Status &, const Status &) = default;
    };

    using Wait = std::chrono::nanoseconds;
    /// Index 0 is the poll while nothing waits; 1 to 4 the back-off after a cycle that found work.
    using RetryWaits = std::array<Wait, 5>;
    static constexpr RetryWaits defaultRetryWaits { std::chrono::seconds(15), std::chrono::seconds(30),
        std::chrono::seconds(60), std::chrono::seconds(120), std::chrono::seconds(300) };
    /// Waits the duration on the continuous clock; answers false when cancelled first.
    using Sleeper = std::function<QCoro::Task<bool>(Wait, CancellationToken)>;
    /// The account name stored at sign-in, or none.
    using AccountSource = std::function<std::optional<QString>()>;

    struct Options
    {
        RetryWaits retryWaits = defaultRetryWaits;
        /// Empty: sleepOnContinuousClock.
        Sleeper sleeper;
    };

    static inline const QString missingMixReason
        = QStringLiteral("the recorded audio could not be combined into one file");
    static inline const QString missingFileReason = QStringLiteral("the processed audio file is missing");
    static inline const QString missingMixMessage
        = QStringLiteral("A recording could not be uploaded because its processed audio is missing.");
    static inline const QString signedOutMessage
        = QStringLiteral("Couldn't send the visit because this computer was signed out of Velmora. It is safe here "
                         "and will upload after the next sign-in.");
    static inline const QString retryingMessage
        = QStringLiteral("Couldn't send the visit to Velmora yet. It is safe on this computer and will keep retrying.");
    static inline const QString undoFailedMessage
        = QStringLiteral("A recording you deleted had already reached Velmora, and removing it there failed. It is "
                         "still in Velmora.");
    /// From this attempt on a failed upload is reported as failed, before it as degraded.
    static constexpr int64_t failedFromAttempt = 5;

    /// Reads the store's recordings into pending. Every service outlives the coordinator.
    DeliveryCoordinator(RecordingStore &store, VisitUploading &api, IssueReporter &issues, NetworkMonitor &network,
        AccountSource signedInAccount, QObject *parent = nullptr);
    DeliveryCoordinator(RecordingStore &store, VisitUploading &api, IssueReporter &issues, NetworkMonitor &network,
        AccountSource signedInAccount, Options options, QObject *parent = nullptr);
    ~DeliveryCoordinator() override;

    const Status &status() const { return m_status; }
    /// The status as the signed-in account may see it: idle when it tells of another account's visit.
    /// While nobody is signed in, the status as it stands.
    Status statusForSignedIn() const;
    const QList<Recording> &pending() const { return m_pending; }
    void setPending(QList<Recording> pending);
    RecordingStore &store() const { return m_store; }
    bool isSweeping() const { return m_isSweeping; }

    /// Watches the network and starts the retry loop, which sweeps at once. Call once.
    void start();
    /// Delivers every recording awaiting upload, one after another, while signed in and the network is
    /// reachable. Returns at once when a sweep is already running.
    QCoro::Task<> sweep();
    /// One delivery attempt for recording, which its caller found awaiting upload. Returns at once when
    /// the same recording is already being delivered.
    QCoro::Task<> deliver(Recording recording);

    /// What one attempt sends for recording; attempt counts from 1.
    static VisitUpload makeUpload(const Recording &recording, int64_t attempt);

signals:
    void statusChanged();
    void pendingChanged();

private:
    static QCoro::Task<> retryLoop(QPointer<DeliveryCoordinator> self, CancellationToken token);
    bool mayDeliver(const Recording &recording) const;
    /// The account signed in now; none while nobody is.
    std::optional<QString> signedInAccount() const;
    /// The store's current copy of id when it still awaits upload and was not discarded.
    std::optional<Recording> stillAwaiting(const QUuid &id) const;
    void markNeedsAttention(const Recording &recording, const QString &reason);
    void refreshPending();
    void setStatus(Status status);

    RecordingStore &m_store;
    VisitUploading &m_api;
    IssueReporter &m_issues;
    NetworkMonitor &m_network;
    AccountSource m_signedInAccount;
    RetryWaits m_retryWaits;
    Sleeper m_sleeper;

    Status m_status;
    QList<Recording> m_pending;
    std::optional<QCoro::Task<>> m_retryLoop;
    CancellationToken m_stop;
    bool m_isSweeping = false;
    QSet<QUuid> m_inFlight;
};

} // namespace velmora
