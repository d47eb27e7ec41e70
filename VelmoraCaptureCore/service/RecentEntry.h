#pragma once

#include "VelmoraCaptureCore/model/Date.h"
#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/HeldReason.h"

#include <QString>

#include <optional>
#include <variant>

namespace velmora {

/// One row of the recent-recordings list: a recording still held on this computer, one the service
/// lists, or both combined. Pure values; no rule reads the clock.
struct RecentEntry
{
    /// Where a row comes from: a local recording, carried whole so that a delete can hand it back to the
    /// store, or a recording known only from the service, by the service's identifier.
    class Origin
    {
    public:
        enum class Case { local, server };

        static Origin local(Recording recording) { return Origin(std::move(recording)); }
        static Origin server(QString recordingID) { return Origin(std::move(recordingID)); }

        Case kind() const { return m_value.index() == 0 ? Case::local : Case::server; }
        /// The local recording; null for a server row.
        const Recording *recording() const { return std::get_if<Recording>(&m_value); }
        /// The service's identifier of a server row; empty for a local row.
        QString serverRecordingID() const
        {
            const QString *id = std::get_if<QString>(&m_value);
            return id ? *id : QString();
        }

        friend bool operator==(const Origin &, const Origin &) = default;

    private:
        explicit Origin(std::variant<Recording, QString> value)
            : m_value(std::move(value))
        {
        }

        std::variant<Recording, QString> m_value;
    };

    /// Local rows: the recording's id in upper case; server rows: the service's identifier. A combined
    /// row keeps the local value.
    QString id;
    Origin origin = Origin::server({});
    std::optional<QString> title;
    std::optional<Date> recordedAt;
    /// Seconds.
    std::optional<double> duration;
    /// The status label shown to the user.
    QString status;
    bool isWarning = false;
    /// The reason a local recording needs attention, or the capture-quality reasons.
    std::optional<QString> detail;

    static RecentEntry fromLocal(const Recording &recording);
    /// heldReason labels a recording the service holds untranscribed.
    static RecentEntry fromServer(const API::RecordingSummary &summary, HeldReason heldReason);

    /// This local row merged with the service's row for the same recording: the local identity, times
    /// and detail, the service's title and progress label, a warning when either is one.
    RecentEntry combined(const RecentEntry &server) const;

    /// The identifier under which the service knows the recording: a server row's own, a local row's
    /// once its upload was confirmed; none otherwise.
    std::optional<QString> serverID() const;

    /// The list order, by (position in the merged list, entry): rows without a server identifier first,
    /// then the newest (an absent date is the distant past), then the merged order.
    static bool precedes(qsizetype positionA, const RecentEntry &a, qsizetype positionB, const RecentEntry &b);

    /// An internet date-time (RFC 3339), with or without fractional seconds; none for any other form.
    static std::optional<Date> parseDate(const QString &text);

    /// The one-sentence message for a visit that ended badly: a suspect verdict, or a recording that
    /// needs attention; none otherwise.
    static std::optional<QString> captureFaultText(const Recording &recording);

    friend bool operator==(const RecentEntry &, const RecentEntry &) = default;
};

} // namespace velmora
