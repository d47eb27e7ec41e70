#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace velmora {

/// Hands memory the allocator holds but no longer uses back to the system. A tray application spends
/// most of its life idle after bursts of work on many threads (the launch, a visit's mix and upload),
/// and the allocator would otherwise keep what those bursts freed for as long as the process runs.
class MemoryRelease : public QObject
{
    Q_OBJECT

public:
    /// At the start of main, before any thread: a few allocation arenas for the whole process instead
    /// of one per busy thread, each of which would keep its own freed memory.
    static void limitArenas();
    /// The application's instance, on the GUI thread.
    static MemoryRelease &shared();

    /// Releases once the work of the moment is over: `delay` after the latest request.
    void schedule(std::chrono::milliseconds delay = std::chrono::seconds(10));
    static void releaseNow();

private:
    MemoryRelease();
    QTimer m_timer;
};

} // namespace velmora
