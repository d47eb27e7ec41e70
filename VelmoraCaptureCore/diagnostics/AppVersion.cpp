/*
 * Reads the version and build from the application's information dictionary and builds the four
 * strings once per process.
 */
#include "VelmoraCaptureCore/diagnostics/AppVersion.h"

#include "Platform/BundleInfo.h"

namespace velmora {

QString AppVersion::infoValue(const QString &key)
{
    return infoValue(BundleInfo::infoDictionary(), key);
}

QString AppVersion::infoValue(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    // A value that is not a string, or an empty string, reads as "unknown"; so does a missing key,
    // since QVariantMap then yields an invalid QVariant.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return QStringLiteral("unknown");
    return value.toString();
}

AppVersion::Strings AppVersion::fromInfo(const QVariantMap &info)
{
    Strings strings;
    strings.shortVersion = infoValue(info, QStringLiteral("CFBundleShortVersionString"));
    strings.build = infoValue(info, QStringLiteral("CFBundleVersion"));
    strings.display = strings.shortVersion + QStringLiteral(" (") + strings.build + u')';
    strings.releaseName = QStringLiteral("velmora-linux@") + strings.shortVersion + u'+' + strings.build;
    return strings;
}

const AppVersion::Strings &AppVersion::current()
{
    // Built on the first call and kept for the process; later changes to the dictionary are never
    // seen.
    static const Strings strings = fromInfo(BundleInfo::infoDictionary());
    return strings;
}

const QString &AppVersion::shortVersion()
{
    return current().shortVersion;
}

const QString &AppVersion::build()
{
    return current().build;
}

const QString &AppVersion::display()
{
    return current().display;
}

const QString &AppVersion::releaseName()
{
    return current().releaseName;
}

} // namespace velmora
