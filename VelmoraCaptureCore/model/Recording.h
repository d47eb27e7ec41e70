#pragma once

#include "VelmoraCaptureCore/model/CaptureMode.h"
#include "VelmoraCaptureCore/model/CaptureQuality.h"
#include "VelmoraCaptureCore/model/Date.h"
#include "VelmoraCaptureCore/model/MixResult.h"
#include "VelmoraCaptureCore/model/PauseLedger.h"
#include "VelmoraCaptureCore/model/SleepLedger.h"
#include "VelmoraCaptureCore/model/SourceKind.h"
#include "VelmoraCaptureCore/model/SourceTrack.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// The record of one visit or dictation, from the start of capture until the service has confirmed the
/// upload. A plain value: every holder works on its own copy and hands changed copies to the store.
/// No derived value is stored.
struct Recording
{
    /// The lifecycle of a recording. uploaded carries the service's recording identifier, needsAttention
    /// a reason: a short lower-case clause without a full stop, shown inside a sentence.
    class State
    {
    public:
        enum class Case { capturing, mixing, awaitingUpload, uploaded, needsAttention };

        State() = default;
        static State capturing() { return State(Case::capturing, {}); }
        static State mixing() { return State(Case::mixing, {}); }
        static State awaitingUpload() { return State(Case::awaitingUpload, {}); }
        static State uploaded(QString recordingID) { return State(Case::uploaded, std::move(recordingID)); }
        static State needsAttention(QString reason) { return State(Case::needsAttention, std::move(reason)); }

        Case kind() const { return m_case; }
        bool is(Case c) const { return m_case == c; }
        /// The service's identifier when uploaded; empty otherwise.
        QString recordingID() const { return m_case == Case::uploaded ? m_payload : QString(); }
        /// Why the recording cannot be delivered, when it needs attention; empty otherwise.
        QString reason() const { return m_case == Case::needsAttention ? m_payload : QString(); }

        /// The case's name, also its key in the JSON form ("awaitingUpload").
        static QString caseName(Case c);
        static std::optional<Case> caseNamed(QStringView name);

        nlohmann::json toJSON() const;
        /// Throws RecordingDecodingError; an object with no case key or with two fails with "Invalid number
        /// of keys found, expected one.".
        static State fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

        friend bool operator==(const State &, const State &) = default;

    private:
        State(Case c, QString payload)
            : m_case(c)
            , m_payload(std::move(payload))
        {
        }

        Case m_case = Case::capturing;
        QString m_payload;
    };

    QUuid id;
    Date startedAt;
    /// Absent while capturing.
    std::optional<Date> endedAt;
    /// A display name, the title of the recording's row in the recent list.
    std::optional<QString> label;
    /// In start order: system audio then microphone for a visit, the microphone alone for a dictation.
    std::vector<SourceTrack> sources;
    /// Absent until a mix has succeeded.
    std::optional<MixResult> mixed;
    State state;
    std::optional<CaptureQuality> quality;
    std::optional<QString> lastDeliveryError;
    int64_t deliveryAttempts = 0;
    std::optional<CaptureMode> startMode;
    /// Absent until the first pause.
    std::optional<PauseLedger> pauses;
    /// Absent until the first sleep during capture.
    std::optional<SleepLedger> slept;
    /// accountHash() of the account signed in when the recording was made, so that it is delivered only
    /// to that account; absent in older records, which any account delivers.
    std::optional<QString> account;

    /// The SHA-256 of the account name, trimmed and case-folded, in lower-case hex: the name itself is
    /// not kept beside the audio.
    static QString accountHash(const QString &accountName);
    /// Whether the recording is accountName's to see and deliver (none: nobody signed in). One that names
    /// no account is anyone's.
    bool belongsTo(const std::optional<QString> &accountName) const;

    /// Tracks whose outcome wrote no frame, in track order.
    std::vector<SourceKind> silentSources() const;
    /// Tracks without an outcome (never stopped), in track order.
    std::vector<SourceKind> unfinishedSources() const;
    bool isPaused() const;
    /// Closed pauses plus an open one up to endedAt (or now, read only then); never negative or infinite.
    double pausedSeconds() const;
    /// As above, with now standing for the current time.
    double pausedSeconds(Date now) const;
    /// Opens a pause at `at`, creating the ledger when needed; does nothing while a pause is open.
    void openPause(Date at);
    /// Closes the open pause at `at`, adding max(0, at − pausedAt); does nothing without an open pause.
    void closePause(Date at);
    /// Every track's file in track order, then the mixed file when there is one.
    std::vector<QUrl> audioFiles() const;

    /// Throws RecordingEncodingError when a number anywhere in the recording is not finite.
    nlohmann::json toJSON(const std::string &codingPath = {}) const;
    /// Throws RecordingDecodingError naming the kind of failure and the coding path; any failure fails the
    /// whole recording.
    static Recording fromJSON(const nlohmann::json &json, const std::string &codingPath = {});

    friend bool operator==(const Recording &, const Recording &) = default;
};

} // namespace velmora
