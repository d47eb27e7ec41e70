#pragma once

#include "VelmoraCaptureCore/calls/ConferencingApp.h"

#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmora {

/// The one question about a call that may be asked at a time: start recording it, or end the recording
/// now that it is over.
struct CallPrompt
{
    enum class Kind { start, stop };

    Kind kind = Kind::start;
    ConferencingApp app;
    /// Stop prompts: the visit being recorded is paused.
    bool isPaused = false;

    /// "start" or "stop".
    static QString rawValue(Kind kind);
    /// Exactly "start" or "stop".
    static std::optional<Kind> kindFromRawValue(QStringView raw);

    /// The raw kind, "-" and the application's name; the same for prompts that differ only in isPaused.
    QString id() const;
    QString title() const;
    /// "kind", "app" and "browser".
    QMap<QString, QString> breadcrumbData() const;

    friend bool operator==(const CallPrompt &, const CallPrompt &) = default;
};

} // namespace velmora
