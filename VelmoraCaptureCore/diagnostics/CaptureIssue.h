#pragma once

#include "VelmoraCaptureCore/diagnostics/IssueRemedy.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

/// One problem the user must know about, handed to the IssueReporter by the code that met it.
/// A value without equality; lists key it by `id`.
struct CaptureIssue
{
    enum class Severity {
        degraded, ///< the recording or the service goes on with reduced quality or a delay
        failed, ///< something the user asked for did not happen
    };

    enum class Code {
        ringOverrun,
        bufferWriteFailed,
        outputDeviceChanged,
        inputConfigChanged,
        sourceProducedNothing,
        mixSkippedSource,
        mixFailed,
        permissionDenied,
        captureStartFailed,
        deviceListenerFailed,
        uploadFailed,
        deleteFailed,
        preflightFailed,
        visitStoreFailed,
        localCleanupFailed,
        loginItemFailed,
        keychainWriteFailed,
        sleptDuringCapture,
    };

    using Metadata = QMap<QString, QString>;

    CaptureIssue() = default;
    /// A new record with a fresh id, stamped now; account: that of the visit it is about.
    CaptureIssue(Severity severity, Code code, QString message, Metadata metadata = {},
        std::optional<QString> account = std::nullopt);

    QUuid id;
    Severity severity = Severity::degraded;
    Code code = Code::ringOverrun;
    QString message;
    Metadata metadata;
    QDateTime occurredAt;
    /// The account of the visit it is about (Recording::accountHash), which alone is shown it; none for what
    /// concerns this computer (the sound server, the keychain, the disk, the shortcut) or a visit of no
    /// account, which every account is shown.
    std::optional<QString> account;

    /// Whether it is shown while the account whose hash is signedInAccount is signed in; while nobody is
    /// (none), every issue is.
    bool isShownTo(const std::optional<QString> &signedInAccount) const;

    static QString rawValue(Severity severity);
    static QString rawValue(Code code);
    /// Accepts exactly the raw values.
    static std::optional<Severity> severityFromRawValue(const QString &raw);
    static std::optional<Code> codeFromRawValue(const QString &raw);
    static const QList<Code> &allCodes();

    /// Whether a failure of this kind is part of normal operation (a device change, a denied
    /// permission, a sleep, a source that was silent or skipped on purpose).
    bool isExpected() const;
    std::optional<IssueRemedy> remedy() const;

    /// The first two failures in issues (newest first) that occurred at or after since, leaving out
    /// upload and delete failures; none without a date.
    static QList<CaptureIssue> failedSince(const QList<CaptureIssue> &issues, const std::optional<QDateTime> &since);
};

} // namespace velmora
