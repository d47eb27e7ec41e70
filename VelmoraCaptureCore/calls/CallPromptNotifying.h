#pragma once

#include "VelmoraCaptureCore/calls/CallPrompt.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace velmora {

/// The notifier as the call prompt banner and the call coordinator see it: posts, withdraws and answers
/// call prompts as desktop notifications, and keeps what is known of the permission to show them.
/// GUI thread only.
class CallPromptNotifying
{
public:
    /// The user's answer; the raw values are also the notification actions' keys.
    enum class Response { accepted, declined };
    using OnResponse = std::function<void(CallPrompt::Kind, Response)>;

    static QString rawValue(Response response)
    {
        return response == Response::accepted ? QStringLiteral("accepted") : QStringLiteral("declined");
    }

    virtual ~CallPromptNotifying() = default;

    virtual void setOnResponse(OnResponse onResponse) = 0;
    /// Notifications cannot be shown at all.
    virtual bool isDenied() const = 0;
    /// Notifications vanish by themselves instead of staying until answered.
    virtual bool isTransient() const = 0;
    /// Absent while nothing is known.
    virtual std::optional<bool> isAuthorized() const = 0;
    /// Whether the notifier can reach a notification service at all; without one it touches nothing.
    virtual bool isAvailable() const = 0;

    /// Never fails; a post that cannot be made is recorded and dropped.
    virtual QCoro::Task<void> post(CallPrompt prompt, bool silent) = 0;
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    virtual void configure() = 0;
    virtual void withdraw(CallPrompt::Kind kind) = 0;
    virtual QCoro::Task<void> refreshAuthorization() = 0;
    virtual QCoro::Task<bool> isDelivered(CallPrompt::Kind kind) = 0;
};

} // namespace velmora
