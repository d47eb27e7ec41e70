#pragma once

#include "Platform/ProcessAudioState.h"
#include "VelmoraCaptureCore/calls/ConferencingApp.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <optional>
#include <vector>

namespace velmora {

/// Turns process-audio snapshots into call events per known application: a call started, ended, or
/// started but suppressed because the user just declined a prompt for that application. A plain value
/// owned by the call coordinator; times are wall-clock dates.
class CallDetector
{
public:
    /// A dismissal stands for less than this many seconds after it was made …
    static constexpr double dismissalWindow = 300.0;
    /// … and only while the application's last call ended less than this many seconds ago.
    static constexpr double endGrace = 60.0;

    struct Event
    {
        enum class Case { started, ended, suppressed };
        Case kind;
        ConferencingApp app;
        friend bool operator==(const Event &, const Event &) = default;
    };

    /// The events of this update, at most one per application, in no defined order.
    std::vector<Event> update(const std::vector<ProcessAudioState> &snapshot, const QDateTime &now);
    /// The user declined a start prompt for app.
    void dismiss(const ConferencingApp &app, const QDateTime &now);
    bool isInCall(const ConferencingApp &app) const;
    /// The applications in a call whose dismissal does not stand, in no defined order.
    std::vector<ConferencingApp> activeCalls(const QDateTime &now) const;
    bool isSuppressed(const ConferencingApp &app, const QDateTime &now) const;
    /// The applications that both record and play in snapshot, possibly through different processes.
    static QSet<ConferencingApp> appsInCall(const std::vector<ProcessAudioState> &snapshot);

    /// How many applications are remembered.
    qsizetype trackedCount() const { return m_tracked.size(); }

private:
    struct Tracked
    {
        bool isInCall = false;
        std::optional<QDateTime> endedAt;
        bool isDismissed = false;
        std::optional<QDateTime> dismissedAt;
    };
    static bool stands(const Tracked &record, const QDateTime &now);

    QHash<ConferencingApp, Tracked> m_tracked;
};

} // namespace velmora
