#pragma once

#include <QString>
#include <QVariantMap>

namespace velmora {

/// The application's compiled-in information dictionary, filled from the build settings.
/// Keys keep their conventional names ("CFBundleShortVersionString", "CFBundleVersion",
/// "NSMicrophoneUsageDescription", "NSAudioCaptureUsageDescription", "LSUIElement", …).
class BundleInfo
{
public:
    static inline const QString identifier = QStringLiteral("co.velmora.VelmoraCapture");
    static inline const QString updateFeedURLKey = QStringLiteral("VelmoraUpdateFeedURL");
    static inline const QString updatePublicKeyKey = QStringLiteral("VelmoraUpdatePublicKey");
    /// What a build that was given a key template but no real key carries; never a valid key.
    static inline const QString updatePublicKeyPlaceholder = QStringLiteral("PASTE_ED25519_PUBLIC_KEY_HERE");

    static const QVariantMap &infoDictionary();

    static QString apiBaseURL();
    static QString webAppURL();
    static QString crashReportingEndpoint();
};

} // namespace velmora
