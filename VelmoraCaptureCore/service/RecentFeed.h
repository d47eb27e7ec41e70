#pragma once

#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/HeldReason.h"
#include "VelmoraCaptureCore/service/RecentEntry.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class IssueReporter;
class RecordingBrowsing;
class RecordingStore;

/// The recent-recordings list: the visits still held on this computer, then the first page of the
/// signed-in user's recordings on the service, each row labelled with its state. Deletes a recording
/// here, on the service, or both. GUI thread only; each property notifies only on a real change.
///
/// Local rows are limited to the signed-in account's recordings and those made before recordings
/// named their account, so no one signing in on this computer sees another account's visits.
class RecentFeed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(velmora::RecentFeed::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QList<velmora::RecentEntry> entries READ entries NOTIFY entriesChanged)

public:
    struct State
    {
        enum class Case {
            unreachable, ///< the last load or delete failed; text is the failure's message
            idle, ///< nothing loaded yet
            loading,
            loaded,
            signedOut, ///< nobody was signed in when the last refresh started
            /// The service answered a delete with a refusal; text is the failure's message. Kept apart from
            /// unreachable so that a refused delete is not shown as a service out of reach.
            deleteRefused,
        };

        Case kind = Case::idle;
        QString text;

        static State unreachable(QString text) { return { Case::unreachable, std::move(text) }; }
        static State idle() { return { Case::idle, {} }; }
        static State loading() { return { Case::loading, {} }; }
        static State loaded() { return { Case::loaded, {} }; }
        static State signedOut() { return { Case::signedOut, {} }; }
        static State deleteRefused(QString text) { return { Case::deleteRefused, std::move(text) }; }

        friend bool operator==(const State &, const State &) = default;
    };

    using HeldReasonSource = std::function<HeldReason()>;
    /// The account name stored at sign-in, or none.
    using AccountSource = std::function<std::optional<QString>()>;

    static constexpr int pageSize = 10;
    static inline const QString deleteFailedMessage
        = QStringLiteral("That recording could not be deleted from Velmora. It is still there.");

    /// Shows the local rows at once. api, store and issues outlive the feed.
    RecentFeed(RecordingBrowsing &api, RecordingStore &store, IssueReporter &issues, HeldReasonSource heldReason,
        AccountSource signedInAccount, QObject *parent = nullptr);

    const State &state() const { return m_state; }
    const QList<RecentEntry> &entries() const { return m_entries; }
    /// The service's list from the last load that counted, in the service's order.
    const QList<API::RecordingSummary> &serverRecordings() const { return m_serverRecordings; }

    /// Shows the current local rows at once, then loads the service's first page when signed in. Only
    /// the latest refresh applies its result, and only to the account that asked for it.
    QCoro::Task<> refresh();
    /// Rebuilds the rows from local and the last service list; drops the service rows while nobody is
    /// signed in.
    void rebuild(const std::vector<Recording> &local);
    /// The list: local rows last stored first, each merged into the service's row for it when there is
    /// one; then the service's other rows; sorted by RecentEntry::precedes.
    static QList<RecentEntry> merge(const std::vector<Recording> &local, const QList<RecentEntry> &server);
    /// Deletes the row's recording: a local one not yet on the service from this computer only; one the
    /// service holds there first, then here. A recording still capturing or mixing is left alone. A
    /// service out of reach leaves the state unreachable; any other failure leaves it deleteRefused.
    QCoro::Task<> remove(RecentEntry entry);

    /// Whether the signed-in account may see a local recording.
    static bool isVisible(const Recording &recording, const std::optional<QString> &signedInAccount);

signals:
    void stateChanged();
    void entriesChanged();

private:
    int nextGeneration();
    std::optional<QString> currentAccount() const;
    void setState(State state);
    void setEntries(QList<RecentEntry> entries);

    RecordingBrowsing &m_api;
    RecordingStore &m_store;
    IssueReporter &m_issues;
    HeldReasonSource m_heldReason;
    AccountSource m_signedInAccount;
    State m_state;
    QList<RecentEntry> m_entries;
    QList<API::RecordingSummary> m_serverRecordings;
    std::optional<QString> m_serverAccount;
    int m_generation = 0;
};

} // namespace velmora
