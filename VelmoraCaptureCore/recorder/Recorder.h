#pragma once

#include "VelmoraCaptureCore/capture/AudioDeviceMonitor.h"
#include "VelmoraCaptureCore/capture/CaptureSource.h"
#include "VelmoraCaptureCore/model/CaptureMode.h"
#include "VelmoraCaptureCore/model/CaptureQuality.h"
#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/recorder/RecordingFileNames.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class IssueReporter;
class MixRunner;
class RecordingStoring;
class SerialQueue;
class SleepMonitor;

/// Runs one capture at a time, a visit (system audio and the microphone) or a dictation (the microphone
/// alone), from its start through pauses, sleeps and device changes to the offline mix, keeping its
/// Recording in the store at every step. The GUI thread owns it and calls every operation; sources are
/// started and stopped, and the mix is committed, off that thread. The recorder outlives the operations it
/// runs; releasing it stops no source and no monitor.
class Recorder final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(velmora::Recorder::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(velmora::Recorder::Levels levels READ levels NOTIFY levelsChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)

public:
    /// The recorder's phase. capturing and mixing carry the recorder's copy of the running record, equal
    /// to what it last saved; idle is also the phase while a start is in flight (isStarting tells them
    /// apart).
    class State
    {
    public:
        enum class Case { capturing, mixing, idle };

        State() = default;
        static State capturing(Recording recording) { return State(Case::capturing, std::move(recording)); }
        static State mixing(Recording recording) { return State(Case::mixing, std::move(recording)); }
        static State idle() { return {}; }

        Case kind() const { return m_case; }
        bool is(Case c) const { return m_case == c; }
        /// The record while capturing or mixing; null when idle.
        const Recording *recording() const { return m_recording ? &*m_recording : nullptr; }

        friend bool operator==(const State &, const State &) = default;

    private:
        State(Case c, Recording recording)
            : m_case(c)
            , m_recording(std::move(recording))
        {
        }

        Case m_case = Case::idle;
        std::optional<Recording> m_recording;
    };

    /// The live level of each source read since the capture started or was last resumed.
    using Levels = QMap<SourceKind, float>;
    using Sources = std::vector<std::shared_ptr<CaptureSource>>;
    using SourceFile = std::pair<std::shared_ptr<CaptureSource>, QUrl>;
    /// Recording::accountHash() of the account signed in now, or none.
    using AccountHashSource = std::function<std::optional<QString>()>;

    struct Options
    {
        /// Runs every mix; MixRunner::shared() when null.
        MixRunner *mixRunner = nullptr;
        /// Seconds a mix may take before the capture is given up as not combined.
        double mixTimeout = 300.0;
        /// The wall clock file names are stamped from; the system clock when empty.
        std::function<QDateTime()> clock;
    };

    static inline const QString noAudioReason = QStringLiteral("no audio was captured at all");
    static inline const QString noAudioMessage = QStringLiteral("Nothing was recorded — no audio was captured at all.");
    static inline const QString notCombinedReason
        = QStringLiteral("the recorded audio could not be combined into one file");
    static inline const QString notCombinedMessage
        = QStringLiteral("Recorded, but the audio could not be combined into one file. The raw files were kept.");
    static inline const QString notSavedReason = QStringLiteral("the recording could not be saved");
    static inline const QString notSavedMessage
        = QStringLiteral("Recorded, but the recording could not be saved. The raw files were kept.");
    /// Sleeps up to this many seconds are booked without a notice.
    static constexpr double sleepNoticeThreshold = 2.0;

    /// sources: the system audio first, the microphone second. Every service outlives the recorder.
    /// directory: the recordings folder, exactly as the store was given it; it need not exist yet.
    Recorder(Sources sources, AudioDeviceMonitor &monitor, SleepMonitor &sleep, RecordingStoring &store,
        IssueReporter &issues, QString directory, QObject *parent = nullptr);
    Recorder(Sources sources, AudioDeviceMonitor &monitor, SleepMonitor &sleep, RecordingStoring &store,
        IssueReporter &issues, QString directory, Options options, QObject *parent = nullptr);
    ~Recorder() override;

    const State &state() const { return m_state; }
    const Levels &levels() const { return m_levels; }
    bool isStarting() const { return m_isStarting; }
    const Sources &sources() const { return m_sources; }
    const QString &directory() const { return m_directory; }

    /// Keeps the files of the running capture and of a mix being committed out of the audit's scans.
    void setStrandedAudioAudit(StrandedAudioAudit *audit) { m_audit = audit; }
    /// Stamps every new recording with the account signed in when it starts; no account when unset.
    void setAccountHashSource(AccountHashSource source) { m_accountHash = std::move(source); }

    /// The members of sources() whose kind the mode records, in the order of sources().
    Sources sources(CaptureMode mode) const;

    /// Names one file per source, starts the sources off the GUI thread (stopping all of them again when
    /// one fails), hooks the device and sleep monitors and saves the new record capturing. Does nothing
    /// while a capture runs, mixes or starts. Throws what creating the folder or the first failing
    /// source threw.
    QCoro::Task<void> start(CaptureMode mode);
    /// Ends the running capture: stops the monitors and sources, saves the record mixing, mixes, and
    /// returns the record awaiting upload (sources deleted) or needing attention (sources kept). The
    /// sources are deleted only once the store has saved the mixed record; when that save fails the mixed
    /// file goes instead (the sources can be mixed again), the record needs attention and its files stay
    /// out of the stranded audio audit for the rest of the run. Returns nothing at once when there is no
    /// capture to stop, a start in flight included: that capture runs on. Never throws.
    QCoro::Task<std::optional<Recording>> stop();

    void pause();
    void resume();
    /// Copies each recorded source's meter into levels; called about 20 times a second while shown.
    void refreshLevels();
    void handleDeviceChange(AudioDeviceMonitor::Change change);
    /// Books a system sleep of seconds into the running record.
    void handleWake(double seconds);

    /// "yyyyMMdd-HHmmss" in local time, the stamp of every file name.
    static QString fileStamp(const QDateTime &date);
    /// ISO 8601 internet date-time with milliseconds, in UTC.
    static QString timestamp(const QDateTime &date);
    /// The process's serial queue for milestones that read the audio set-up.
    static SerialQueue &telemetryQueue();

    /// The mixed file a mix requested at date would be given now in folder: "mac-" + stamp + ".wav",
    /// with a suffix when that name is taken. Creates and claims nothing.
    static QUrl mixedFileURL(const QString &folder, const QDateTime &date);
    /// After a good mix: deletes the files of recording's tracks, except those of tracks whose kind is in
    /// skipped and that captured audio (no outcome, or frames written). Only recording files directly in
    /// folder are ever deleted; a failure is ignored.
    static void discardSourceAudio(
        const QString &folder, const Recording &recording, const std::vector<SourceKind> &skipped);
    /// Creates folder, then starts each source on its file in order; on the first failure stops every
    /// source of the list and throws that failure. Blocks: never on the GUI thread.
    static std::vector<SourceTrack> startSources(
        const std::vector<SourceFile> &sources, const QString &folder, const std::optional<QString> &account);

signals:
    void stateChanged();
    void levelsChanged();
    void isStartingChanged();

private:
    /// What a running capture holds besides its record.
    struct Capture
    {
        RecordingFileNames::Claim names;
        StrandedAudioAudit::InUse held;
    };

    void setState(State state);
    void setLevels(Levels levels);
    void setIsStarting(bool starting);
    QDateTime now() const;
    StrandedAudioAudit::InUse holdInUse(std::vector<QUrl> files);
    /// The running capture, unless it is being stopped.
    const Recording *activeRecording() const;
    /// Answers whether the store saved it.
    bool save(const Recording &recording);
    /// account: the visit's, which the device monitor's issues name.
    void startMonitors(const std::optional<QString> &account);
    QCoro::Task<std::optional<Recording>> finishCapture();

    static bool isTelemetryEnabled();
    static void emitMilestone(
        const QString &category, const QString &message, const QMap<QString, QString> &data, const QDateTime &at);
    static QMap<QString, QString> visitStartedData(const Recording &recording, const QDateTime &at);
    /// On the telemetry queue.
    static void visitStartedMilestone(QMap<QString, QString> data, const QDateTime &at);
    /// Reads the capture environment, so only on the telemetry queue.
    static void visitStoppedMilestone(const Recording &recording);
    static void mixCompletedMilestone(const Recording &recording);
    static void driftCorrectionRejectedMilestone(const Recording &recording, const MixResult &mix);
    static void alignmentOffsetRejectedMilestone(const Recording &recording, const MixResult &mix);
    static void sleptDuringCaptureMilestone(const Recording &recording, double seconds);
    static void unmixedSourceAudioHeldMilestone(const Recording &recording, const QStringList &held);
    void qualityNotice(const Recording &recording, const CaptureQuality &quality);
    void sleepNotice(const Recording &recording, double seconds);

    State m_state;
    Levels m_levels;
    bool m_isStarting = false;
    bool m_isStopping = false;
    const Sources m_sources;
    AudioDeviceMonitor &m_monitor;
    SleepMonitor &m_sleep;
    RecordingStoring &m_store;
    IssueReporter &m_issues;
    const QString m_directory;
    const Options m_options;
    QPointer<StrandedAudioAudit> m_audit;
    AccountHashSource m_accountHash;
    std::unique_ptr<Capture> m_capture;
    /// Files of finished records the store could not save: no index entry names them.
    std::vector<StrandedAudioAudit::InUse> m_unsaved;
};

} // namespace velmora
