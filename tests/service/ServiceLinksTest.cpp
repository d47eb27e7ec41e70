/*
 * Tests ServiceLinks, which builds the service's addresses: https bases for the API and the web
 * app, pages under the web app, and links that carry a recording identifier. Identifiers are
 * checked with awkward characters: in a web link the identifier must stay one whole query value,
 * and in an API resource it must stay one path segment that normalisation cannot climb out of.
 */
#include "VelmoraCaptureCore/service/ServiceLinks.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace velmora;

TEST(ServiceLinksTest, BaseAddressesHaveTheirFixedForms)
{
    const QUrl api = ServiceLinks::apiBaseURL();
    EXPECT_EQ(api.scheme(), QStringLiteral("https"));
    EXPECT_EQ(api.path(), QStringLiteral("/api/v1"));
    const QUrl web = ServiceLinks::webAppURL();
    EXPECT_EQ(web.scheme(), QStringLiteral("https"));
    EXPECT_TRUE(web.path().isEmpty());

    // Pages are the web app's address with a path appended, and appendingPath adds a relative path
    // after "/api/v1".
    EXPECT_EQ(ServiceLinks::accountURL(), QUrl(web.toString() + QStringLiteral("/account")));
    EXPECT_EQ(ServiceLinks::noteSettingsURL(), QUrl(web.toString() + QStringLiteral("/settings/notes")));
    EXPECT_EQ(
        ServiceLinks::appendingPath(api, QStringLiteral("auth/login")).path(), QStringLiteral("/api/v1/auth/login"));
}

TEST(ServiceLinksTest, RecordingLinkCarriesTheIdentifierAsOneWholeQueryValue)
{
    const QString web = ServiceLinks::webAppURL().toString();
    EXPECT_EQ(ServiceLinks::recordingWebURL(QStringLiteral("abc"))->toString(QUrl::FullyEncoded),
        web + QStringLiteral("/recordings?recording=abc"));
    EXPECT_EQ(ServiceLinks::recordingWebURL(QStringLiteral("a b"))->toString(QUrl::FullyEncoded),
        web + QStringLiteral("/recordings?recording=a%20b"));

    // Each identifier could break a naively built query, e.g. "a&recording=evil" would add a
    // second item and "x#frag" a fragment.
    const QString awkward[] = {
        QStringLiteral("a&recording=evil"),
        QStringLiteral("x#frag"),
        QStringLiteral("1+1=2"),
        QStringLiteral("../../admin"),
        QStringLiteral("50%25 off"),
        QStringLiteral("ünï/cødé?q"),
    };
    for (const QString &id : awkward) {
        const auto url = ServiceLinks::recordingWebURL(id);
        ASSERT_TRUE(url) << id.toStdString();
        EXPECT_EQ(url->path(), QStringLiteral("/recordings")) << id.toStdString();
        EXPECT_FALSE(url->hasFragment()) << id.toStdString();
        const QUrlQuery query(*url);
        ASSERT_EQ(query.queryItems().size(), 1) << url->toString().toStdString();
        // Decoding the one query value must give the identifier back unchanged.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("recording"), QUrl::FullyDecoded), id);
        // "+" would read as a space on the server.
        EXPECT_FALSE(url->query(QUrl::FullyEncoded).contains(u'+')) << url->toString().toStdString();
    }
}

TEST(ServiceLinksTest, RecordingResourceIsExactlyOnePathSegment)
{
    const QUrl base(QStringLiteral("https://api.velmora.example/api/v1"));
    struct Case
    {
        QString id;
        QString path;
    };
    // Slashes, "?", "#", "%" and spaces are percent-encoded inside the segment, e.g. "a/../b"
    // becomes "a%2F..%2Fb"; "..." is an ordinary name and stays as it is.
    const Case cases[] = {
        { QStringLiteral("rec-1"), QStringLiteral("/api/v1/recordings/rec-1") },
        { QStringLiteral("a/../b"), QStringLiteral("/api/v1/recordings/a%2F..%2Fb") },
        { QStringLiteral("x?y#z"), QStringLiteral("/api/v1/recordings/x%3Fy%23z") },
        { QStringLiteral("50% off"), QStringLiteral("/api/v1/recordings/50%25%20off") },
        { QStringLiteral("..."), QStringLiteral("/api/v1/recordings/...") },
    };
    for (const Case &c : cases) {
        const auto url = ServiceLinks::recordingResourceURL(base, c.id);
        ASSERT_TRUE(url) << c.id.toStdString();
        EXPECT_EQ(url->path(QUrl::FullyEncoded), c.path);
        EXPECT_FALSE(url->hasQuery());
        EXPECT_FALSE(url->hasFragment());
        // Path normalisation cannot climb out of the collection.
        EXPECT_EQ(url->adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded), c.path);
    }
    // The empty identifier, "." and ".." give no URL at all.
    for (const QString &id : { QString(), QStringLiteral("."), QStringLiteral("..") })
        EXPECT_FALSE(ServiceLinks::recordingResourceURL(base, id)) << id.toStdString();
}
