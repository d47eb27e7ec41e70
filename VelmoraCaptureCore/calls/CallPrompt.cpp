/*
 * Builds the text and identifiers of a call prompt from its kind and application, with browser
 * applications described by their microphone use and other applications by the call.
 */
#include "VelmoraCaptureCore/calls/CallPrompt.h"

namespace velmora {

QString CallPrompt::rawValue(Kind kind)
{
    return kind == Kind::start ? QStringLiteral("start") : QStringLiteral("stop");
}

std::optional<CallPrompt::Kind> CallPrompt::kindFromRawValue(QStringView raw)
{
    if (raw == u"start")
        return Kind::start;
    if (raw == u"stop")
        return Kind::stop;
    return std::nullopt;
}

QString CallPrompt::id() const
{
    // For example "start-Zoom"; isPaused is not part of it.
    return rawValue(kind) + QLatin1Char('-') + app.name;
}

QString CallPrompt::title() const
{
    // For example "Chrome is using your microphone." or "Zoom call detected."; a stop prompt for
    // Zoom reads "The Zoom call ended."
    if (kind == Kind::start)
        return app.isBrowser ? app.name + QStringLiteral(" is using your microphone.")
                             : app.name + QStringLiteral(" call detected.");
    return app.isBrowser ? app.name + QStringLiteral(" stopped using your microphone.")
                         : QStringLiteral("The ") + app.name + QStringLiteral(" call ended.");
}

QMap<QString, QString> CallPrompt::breadcrumbData() const
{
    return {
        { QStringLiteral("kind"), rawValue(kind) },
        { QStringLiteral("app"), app.name },
        { QStringLiteral("browser"), app.isBrowser ? QStringLiteral("true") : QStringLiteral("false") },
    };
}

} // namespace velmora
