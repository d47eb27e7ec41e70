#include "VelmoraCaptureCore/diagnostics/AppVersion.h"

#include "Platform/BundleInfo.h"

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

using velmora::AppVersion;

namespace {

struct Case
{
    const char *name;
    QVariantMap info;
    AppVersion::Strings expected;
};

TEST(AppVersionTest, FormsFromTheInformationDictionary)
{
    const QString version = QStringLiteral("CFBundleShortVersionString");
    const QString build = QStringLiteral("CFBundleVersion");
    const QString unknown = QStringLiteral("unknown");
    const Case cases[] = {
        { "both present", { { version, QStringLiteral("1.4") }, { build, QStringLiteral("212") } },
            { QStringLiteral("1.4"), QStringLiteral("212"), QStringLiteral("1.4 (212)"),
                QStringLiteral("velmora-linux@1.4+212") } },
        { "empty build", { { version, QStringLiteral("1.4") }, { build, QString() } },
            { QStringLiteral("1.4"), unknown, QStringLiteral("1.4 (unknown)"),
                QStringLiteral("velmora-linux@1.4+unknown") } },
        { "version stored as a number", { { version, 1.4 }, { build, QStringLiteral("7") } },
            { unknown, QStringLiteral("7"), QStringLiteral("unknown (7)"),
                QStringLiteral("velmora-linux@unknown+7") } },
        { "build stored as bytes", { { version, QStringLiteral("2.0") }, { build, QByteArray("9") } },
            { QStringLiteral("2.0"), unknown, QStringLiteral("2.0 (unknown)"),
                QStringLiteral("velmora-linux@2.0+unknown") } },
        { "no dictionary", {},
            { unknown, unknown, QStringLiteral("unknown (unknown)"),
                QStringLiteral("velmora-linux@unknown+unknown") } },
        { "values kept untrimmed", { { version, QStringLiteral(" 1.0 ") }, { build, QStringLiteral("3") } },
            { QStringLiteral(" 1.0 "), QStringLiteral("3"), QStringLiteral(" 1.0  (3)"),
                QStringLiteral("velmora-linux@ 1.0 +3") } },
    };
    for (const auto &c : cases) {
        const auto strings = AppVersion::fromInfo(c.info);
        EXPECT_EQ(strings.shortVersion, c.expected.shortVersion) << c.name;
        EXPECT_EQ(strings.build, c.expected.build) << c.name;
        EXPECT_EQ(strings.display, c.expected.display) << c.name;
        EXPECT_EQ(strings.releaseName, c.expected.releaseName) << c.name;
    }
}

TEST(AppVersionTest, ProcessValuesComeFromTheBuiltInDictionary)
{
    const auto expected = AppVersion::fromInfo(velmora::BundleInfo::infoDictionary());
    EXPECT_NE(AppVersion::shortVersion(), QStringLiteral("unknown"));
    EXPECT_EQ(AppVersion::shortVersion(), expected.shortVersion);
    EXPECT_EQ(AppVersion::build(), expected.build);
    EXPECT_EQ(AppVersion::display(), expected.display);
    EXPECT_EQ(AppVersion::releaseName(), expected.releaseName);
    EXPECT_TRUE(AppVersion::releaseName().startsWith(u"velmora-linux@"));
    EXPECT_EQ(AppVersion::infoValue(QStringLiteral("NoSuchKey")), QStringLiteral("unknown"));
}

} // namespace
