/*
 * Holds the application's compiled-in information dictionary and endpoint strings, all taken from
 * build-time macros. The dictionary is built once and returned by reference. Its update entries
 * use BundleInfo's key constants, so readers look them up by those same names. The endpoint
 * accessors return their macro text directly.
 */
#include "Platform/BundleInfo.h"

#include "BundleInfoValues.h"

namespace velmora {

const QVariantMap &BundleInfo::infoDictionary()
{
    // This is a function-local static, initialised on the first call and shared by every caller.
    static const QVariantMap info {
        { QStringLiteral("CFBundleIdentifier"), identifier },
        { QStringLiteral("CFBundleName"), QStringLiteral("Velmora Capture") },
        { QStringLiteral("CFBundleShortVersionString"), QStringLiteral(VELMORA_SHORT_VERSION) },
        { QStringLiteral("CFBundleVersion"), QStringLiteral(VELMORA_BUILD_NUMBER) },
        { QStringLiteral("NSMicrophoneUsageDescription"),
            QStringLiteral("Velmora Capture records your side of the visit with the microphone.") },
        { QStringLiteral("NSAudioCaptureUsageDescription"),
            QStringLiteral(
                "Velmora Capture records the patient's side of a video visit from the computer's audio output.") },
        { QStringLiteral("LSUIElement"), true },
        { updateFeedURLKey, QStringLiteral(VELMORA_UPDATE_FEED_URL) },
        { updatePublicKeyKey, QStringLiteral(VELMORA_UPDATE_PUBLIC_KEY) },
    };
    return info;
}

// Unlike the dictionary, each accessor builds its string from the macro on every call.
QString BundleInfo::apiBaseURL()
{
    return QStringLiteral(VELMORA_API_BASE_URL);
}

QString BundleInfo::webAppURL()
{
    return QStringLiteral(VELMORA_WEB_APP_URL);
}

QString BundleInfo::crashReportingEndpoint()
{
    return QStringLiteral(VELMORA_CRASH_ENDPOINT);
}

} // namespace velmora
