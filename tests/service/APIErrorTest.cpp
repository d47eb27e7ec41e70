#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/FastAPIValidationBody.h"
#include "VelmoraCaptureCore/service/TransportError.h"

#include "support/Coro.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

} // namespace

TEST(APIErrorTest, EachKindHasItsSentence)
{
    struct Case
    {
        APIError error;
        const char *message;
    };
    const Case cases[] = {
        { APIError::mfaRequired(QStringLiteral("t")), "A verification code is required." },
        { APIError::server(502), "Server error (502)." },
        { APIError::server(422, QStringLiteral("body.fileName.0: field required")), "body.fileName.0: field required" },
        { APIError::upload(403), "Upload failed (403)." },
        { APIError::keychain(-25308),
            "Signed in, but the credentials could not be saved to the keychain (status -25308)." },
        { APIError::invalidCredentials(), "Email or password is incorrect." },
        { APIError::mfaCodeRejected(), "That verification code wasn't accepted." },
        { APIError::notAuthenticated(), "Sign in to upload recordings." },
        { APIError::unreachable(), "Couldn't reach Velmora. Check your connection and try again." },
        { APIError::sessionExpired(), "Your Velmora session has expired. Sign in again to upload recordings." },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.message(), QString::fromUtf8(c.message));
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(APIErrorTest, AnEmptyServerDetailGivesTheSentenceWithTheStatus)
{
    const APIError empty = APIError::server(400, QString());
    EXPECT_EQ(empty.message(), QStringLiteral("Server error (400)."));
    // The payload is kept as the service sent it; only the sentence falls back.
    EXPECT_EQ(empty.detail(), QString());
    EXPECT_NE(empty, APIError::server(400));
}

TEST(APIErrorTest, ServerDetailIsScrubbedBeforeItIsShown)
{
    const QString detail
        = QStringLiteral("Upload to https://storage.example/bucket/o?X-Goog-Signature=deadbeef failed for "
                         "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl");
    const APIError error = APIError::server(500, detail);
    EXPECT_FALSE(error.message().contains(QStringLiteral("deadbeef"))) << error.what();
    EXPECT_FALSE(error.message().contains(QStringLiteral("eyJzdWIiOiIxIn0"))) << error.what();
    EXPECT_TRUE(error.message().contains(QStringLiteral("https://storage.example/bucket/o"))) << error.what();
    EXPECT_EQ(error.detail(), detail);
}

TEST(APIErrorTest, EqualityComparesKindAndPayload)
{
    EXPECT_NE(APIError::mfaRequired(QStringLiteral("a")), APIError::mfaRequired(QStringLiteral("b")));
    EXPECT_EQ(APIError::server(500), APIError::server(500));
    EXPECT_NE(APIError::server(500), APIError::server(500, QStringLiteral("x")));
    EXPECT_NE(APIError::server(500), APIError::server(501));
    EXPECT_NE(APIError::upload(403), APIError::server(403));
    EXPECT_EQ(APIError::sessionExpired(), APIError::sessionExpired());
    EXPECT_NE(APIError::keychain(-1), APIError::keychain(-25300));
}

TEST(APIErrorTest, ServerErrorReadsTheDetailOfAFailedAnswer)
{
    struct Case
    {
        const char *body;
        std::optional<QString> detail;
    };
    const Case cases[] = {
        { R"({"detail": "Recording not found", "error_code": "not_found"})", QStringLiteral("Recording not found") },
        // No detail in an ordinary body: the raw text of the answer stands in.
        { R"({"detail": null})", QStringLiteral(R"({"detail": null})") },
        { R"({"error_code": "x"})", QStringLiteral(R"({"error_code": "x"})") },
        { R"({"detail": 42})", QStringLiteral(R"({"detail": 42})") },
        { R"({"detail": {"reason": "x"}})", QStringLiteral(R"({"detail": {"reason": "x"}})") },
        { R"({"detail": [{"loc": ["body", "fileName", 0], "msg": "field required", "type": "missing"}]})",
            QStringLiteral("body.fileName.0: field required") },
        { R"({"detail": [{"msg": "a"}, {"loc": [], "msg": "b"}, {"loc": ["query", "7"], "msg": "c"},
                         {"msg": "d"}, {"msg": "e"}]})",
            QStringLiteral("a; b; query.7: c") },
        // An empty list is a present, empty detail: the raw text is not used.
        { R"({"detail": []})", QString() },
        // A location part that is neither a string nor a whole number fails the validation reading.
        { R"({"detail": [{"loc": ["body", 1.5], "msg": "m"}]})",
            QStringLiteral(R"({"detail": [{"loc": ["body", 1.5], "msg": "m"}]})") },
        { R"({"detail": [{"loc": [null], "msg": "m"}]})",
            QStringLiteral(R"({"detail": [{"loc": [null], "msg": "m"}]})") },
        { R"({"detail": [{"loc": ["body"]}]})", QStringLiteral(R"({"detail": [{"loc": ["body"]}]})") },
        { "Bad Gateway", QStringLiteral("Bad Gateway") },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        const APIError error = APIError::serverError(400, bytes(c.body));
        EXPECT_EQ(error.kind(), APIError::Kind::server) << c.body;
        EXPECT_EQ(error.status(), 400);
        EXPECT_EQ(error.detail(), c.detail) << c.body;
    }
}

TEST(APIErrorTest, RawAnswerTextIsCutAtThreeHundredBytes)
{
    const QByteArray page = "<html><body>" + QByteArray(988, 'x');
    ASSERT_EQ(page.size(), 1000);
    EXPECT_EQ(APIError::serverError(502, page).detail(), QString::fromLatin1(page.first(300)));

    // A two-byte character across the cut leaves invalid UTF-8 at 300 bytes: no detail at all.
    const QByteArray straddling = QByteArray(299, 'a') + "é" + QByteArray(50, 'b');
    EXPECT_EQ(APIError::serverError(502, straddling).detail(), std::nullopt);
    const QByteArray fitting = QByteArray(298, 'a') + "é" + QByteArray(50, 'b');
    EXPECT_EQ(APIError::serverError(502, fitting).detail(), QString::fromUtf8(fitting.first(300)));

    EXPECT_EQ(APIError::serverError(500, QByteArray("\xff\xfe oops")).detail(), std::nullopt);
    // Kept as it is, white space and all.
    EXPECT_EQ(APIError::serverError(500, QByteArray(" \n")).detail(), QStringLiteral(" \n"));
}

TEST(APIErrorTest, ValidationLocationsJoinNamesAndIndexes)
{
    using Body = API::FastAPIValidationBody;
    const Body body = Body::decode(bytes(R"({"detail": [{"loc": ["body", "fileName", 0], "msg": "m"},
                                                           {"loc": ["0", 12], "msg": "n"}]})"));
    ASSERT_EQ(body.detail.size(), 2);
    EXPECT_EQ(body.detail[0].text(), QStringLiteral("body.fileName.0: m"));
    // A string of digits stays a name.
    ASSERT_TRUE(body.detail[1].loc);
    EXPECT_TRUE(std::holds_alternative<QString>((*body.detail[1].loc)[0]));
    EXPECT_EQ(std::get<int64_t>((*body.detail[1].loc)[1]), 12);
}

TEST(TransportErrorTest, OnlyOutOfReachFailuresBecomeUnreachable)
{
    const QNetworkReply::NetworkError unreachable[] = {
        QNetworkReply::TimeoutError,
        QNetworkReply::HostNotFoundError,
        QNetworkReply::ConnectionRefusedError,
        QNetworkReply::RemoteHostClosedError,
        QNetworkReply::SslHandshakeFailedError,
        QNetworkReply::TemporaryNetworkFailureError,
        QNetworkReply::NetworkSessionFailedError,
        QNetworkReply::UnknownNetworkError,
    };
    for (auto code : unreachable) {
        const auto mapped = APIError::mapTransportError(std::make_exception_ptr(TransportError(code)));
        try {
            std::rethrow_exception(mapped);
        } catch (const APIError &error) {
            EXPECT_EQ(error, APIError::unreachable()) << code;
        } catch (...) {
            ADD_FAILURE() << "not mapped: " << code;
        }
    }

    const auto cancelled = std::make_exception_ptr(TransportError(QNetworkReply::OperationCanceledError));
    EXPECT_EQ(APIError::mapTransportError(cancelled), cancelled);
    const auto decoding = std::make_exception_ptr(API::DecodingError(API::DecodingError::Kind::notJSON, {}));
    EXPECT_EQ(APIError::mapTransportError(decoding), decoding);
    const auto api = std::make_exception_ptr(APIError::upload(500));
    EXPECT_EQ(APIError::mapTransportError(api), api);
}

namespace {

// Answers every request on a local port with a fixed HTTP response.
class CannedHTTPServer
{
public:
    explicit CannedHTTPServer(QByteArray response)
        : m_response(std::move(response))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (m_request.contains("\r\n\r\n")) {
                        socket->write(m_response);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_request;
};

} // namespace

TEST(TransportErrorTest, DescriptionNeverCarriesTheSignedURL)
{
    CannedHTTPServer server("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    QNetworkAccessManager network;
    const QUrl signedURL(QStringLiteral("http://127.0.0.1:%1/bucket/o?X-Goog-Signature=s3cr3t").arg(server.port()));
    std::unique_ptr<QNetworkReply> reply(network.put(QNetworkRequest(signedURL), QByteArray("RIFF")));
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, 60s));

    // Qt's own description names the whole URL, signature included.
    ASSERT_TRUE(reply->errorString().contains(QStringLiteral("s3cr3t")));
    const TransportError error(reply->error());
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(error.message().contains(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(error.isUnreachable());
}
