/*
 * Trims glibc's heap. limitArenas caps malloc at two arenas, and schedule restarts one single-shot
 * coarse timer, so repeated requests call malloc_trim once, delay after the latest request.
 */
#include "Platform/MemoryRelease.h"

#include <malloc.h>

namespace velmora {

void MemoryRelease::limitArenas()
{
    mallopt(M_ARENA_MAX, 2);
}

MemoryRelease &MemoryRelease::shared()
{
    static MemoryRelease *release = new MemoryRelease;
    return *release;
}

MemoryRelease::MemoryRelease()
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MemoryRelease::releaseNow);
}

void MemoryRelease::schedule(std::chrono::milliseconds delay)
{
    m_timer.start(delay);
}

void MemoryRelease::releaseNow()
{
    malloc_trim(0);
}

} // namespace velmora
