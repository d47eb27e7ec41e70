#pragma once

#include "Platform/Async.h"
#include "VelmoraCaptureCore/calls/CallPrompt.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

class CallPromptNotifying;

/// Posts the coordinator's current prompt as a desktop notification: a start prompt after startDelay, a
/// stop prompt at once. When the server cannot keep notifications on screen it posts the same prompt once
/// more, repeatInterval later, if the prompt is still current and its notification still unanswered.
/// Both waits run on the continuous clock. GUI thread only.
class CallPromptBanner final : public QObject
{
    Q_OBJECT

public:
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::nanoseconds, CancellationToken)>;

    /// sleep: the wait on the continuous clock; tests may pass another.
    CallPromptBanner(CallPromptNotifying &notifier, std::chrono::milliseconds startDelay = std::chrono::seconds(5),
        std::chrono::milliseconds repeatInterval = std::chrono::seconds(20), Sleep sleep = {},
        QObject *parent = nullptr);
    ~CallPromptBanner() override;

    CallPromptNotifying &notifier() const { return m_notifier; }
    std::chrono::milliseconds startDelay() const { return m_startDelay; }
    std::chrono::milliseconds repeatInterval() const { return m_repeatInterval; }

    /// Cancels the pending post and starts posting prompt. isCurrent: the coordinator still offers it;
    /// isRecording: a capture runs, so the post is silent; report: the notifier's isDenied and
    /// isTransient after every post.
    void show(CallPrompt prompt, std::function<bool()> isCurrent, std::function<bool()> isRecording,
        std::function<void(bool isDenied, bool isTransient)> report);
    /// Withdraws kind's notification and cancels the pending post.
    void withdraw(CallPrompt::Kind kind);

    bool hasPending() const { return m_pending.has_value(); }

private:
    QCoro::Task<void> run(CallPrompt prompt, CancellationToken token, std::function<bool()> isCurrent,
        std::function<bool()> isRecording, std::function<void(bool, bool)> report);

    CallPromptNotifying &m_notifier;
    const std::chrono::milliseconds m_startDelay;
    const std::chrono::milliseconds m_repeatInterval;
    Sleep m_sleep;
    std::optional<CancellationToken> m_pending;
};

} // namespace velmora
