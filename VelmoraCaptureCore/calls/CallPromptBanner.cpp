/*
 * Runs each shown prompt as a cancellable coroutine; m_pending holds the token of the latest run,
 * and show or withdraw cancels it before anything else happens. run waits, rechecks after every
 * await that the banner lives, its token is not cancelled and the prompt is still current, then
 * posts and reports. A second post happens only for transient servers.
 */
#include "VelmoraCaptureCore/calls/CallPromptBanner.h"

#include "Platform/ContinuousClock.h"
#include "VelmoraCaptureCore/calls/CallPromptNotifying.h"

#include <QPointer>

namespace velmora {

CallPromptBanner::CallPromptBanner(CallPromptNotifying &notifier, std::chrono::milliseconds startDelay,
    std::chrono::milliseconds repeatInterval, Sleep sleep, QObject *parent)
    : QObject(parent)
    , m_notifier(notifier)
    , m_startDelay(startDelay)
    , m_repeatInterval(repeatInterval)
    , m_sleep(sleep ? std::move(sleep) : Sleep(&sleepOnContinuousClock))
{
}

CallPromptBanner::~CallPromptBanner()
{
    // The task holds the banner weakly and ends at its next check.
    if (m_pending)
        m_pending->cancel();
}

void CallPromptBanner::show(CallPrompt prompt, std::function<bool()> isCurrent, std::function<bool()> isRecording,
    std::function<void(bool, bool)> report)
{
    if (m_pending)
        m_pending->cancel();
    // Each show gets its own token, so an older run sees only its own cancellation.
    m_pending = CancellationToken();
    run(std::move(prompt), *m_pending, std::move(isCurrent), std::move(isRecording), std::move(report));
}

void CallPromptBanner::withdraw(CallPrompt::Kind kind)
{
    m_notifier.withdraw(kind);
    if (m_pending)
        m_pending->cancel();
    m_pending.reset();
}

QCoro::Task<void> CallPromptBanner::run(CallPrompt prompt, CancellationToken token, std::function<bool()> isCurrent,
    std::function<bool()> isRecording, std::function<void(bool, bool)> report)
{
    QPointer<CallPromptBanner> self(this);
    // Stop prompts skip the delay and post at once.
    if (prompt.kind == CallPrompt::Kind::start)
        co_await m_sleep(m_startDelay, token);
    if (!self || token.isCancelled() || !isCurrent())
        co_return;

    // The lambda captures run's locals by reference and is awaited inside run, so they outlive
    // each call of it.
    const auto postAndReport = [&]() -> QCoro::Task<bool> {
        CallPromptNotifying &notifier = self->m_notifier;
        co_await notifier.post(prompt, isRecording());
        if (!self)
            co_return false;
        report(notifier.isDenied(), notifier.isTransient());
        co_return true;
    };
    if (!co_await postAndReport())
        co_return;

    co_await m_sleep(m_repeatInterval, token);
    if (!self || token.isCancelled() || !isCurrent())
        co_return;
    // transient is read before the await, so it describes the server as it was when the wait
    // ended.
    const bool transient = m_notifier.isTransient();
    const bool delivered = co_await m_notifier.isDelivered(prompt.kind);
    // Repost only while the server is still transient and the first notification is still open and
    // unanswered.
    if (!self || token.isCancelled() || !transient || !delivered)
        co_return;
    // Banners that vanished unanswered get one more chance, never a third.
    m_notifier.withdraw(prompt.kind);
    co_await postAndReport();
}

} // namespace velmora
