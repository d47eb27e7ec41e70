/*
 * Checks the bundle's info dictionary at launch: non-empty version and usage-description strings,
 * LSUIElement stored as a true boolean, a fixed bundle identifier, and both update keys present.
 */
#include "Platform/BundleInfo.h"

#include <gtest/gtest.h>

using velmora::BundleInfo;

TEST(BundleInfoTest, CarriesTheKeysTheApplicationReadsAtLaunch)
{
    const QVariantMap &info = BundleInfo::infoDictionary();
    for (const char *key : { "CFBundleShortVersionString", "CFBundleVersion", "NSMicrophoneUsageDescription",
             "NSAudioCaptureUsageDescription" })
        EXPECT_FALSE(info.value(QString::fromLatin1(key)).toString().isEmpty()) << key;
    EXPECT_EQ(info.value(QStringLiteral("LSUIElement")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(info.value(QStringLiteral("LSUIElement")).toBool());
    EXPECT_EQ(info.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("co.velmora.VelmoraCapture"));
    EXPECT_TRUE(info.contains(BundleInfo::updateFeedURLKey));
    EXPECT_TRUE(info.contains(BundleInfo::updatePublicKeyKey));
}
