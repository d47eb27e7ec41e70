/*
 * Checks how DeliveryStatusText::make turns a delivery coordinator status into the popover's
 * status line. Each line has a kind, text, symbol, tone, failure reason and a retry flag. The
 * first test walks one case per status. The second feeds failure reasons through Status::failed
 * and checks that only reasons outside the sign-in and attention groups get the retrying kind and
 * its "will retry" wording. Both tests run under the locale that PinnedLocale fixes.
 */
#include "VelmoraCaptureCore/views/popover/DeliveryStatusText.h"

#include "VelmoraCaptureCore/service/APIError.h"
#include "tests/support/QStringPrinter.h"
#include "tests/viewrules/PinnedLocale.h"

namespace velmora {
namespace {

using Status = DeliveryCoordinator::Status;
using Kind = DeliveryStatusText::Kind;

// Empty fixture that only inherits the locale pinning, so any text formatted by locale would show
// a decimal comma here.
class DeliveryStatusTextTest : public test::PinnedLocale
{
};

TEST_F(DeliveryStatusTextTest, EachStatusHasItsTextSymbolToneAndRetry)
{
    // Both failure rows below expect this text: a failed status whose reason is neither a sign-in
    // nor an attention reason gets this wording.
    const QString retry = QStringLiteral("Upload failed. The recording is safe on this computer and will retry.");
    struct Case
    {
        Status status;
        Kind kind;
        QString text;
        QString symbol;
        ContentTone tone;
        std::optional<QString> reason;
        bool offersRetry;
    };
    // Idle maps to the hidden kind with empty text and symbol. The server(500) row compares the
    // reason with its literal message, so the failure reason must come through word for word.
    const Case cases[] = {
        { Status::idle(), Kind::hidden, {}, {}, ContentTone::secondary, std::nullopt, false },
        { Status::uploading(QUuid::createUuid()), Kind::uploading, QStringLiteral("Uploading…"),
            QStringLiteral("arrow.up.circle"), ContentTone::secondary, std::nullopt, false },
        { Status::delivered(QStringLiteral("rec-1")), Kind::delivered, QStringLiteral("Uploaded"),
            QStringLiteral("checkmark.circle.fill"), ContentTone::green, std::nullopt, false },
        { Status::failed(APIError::unreachable().message()), Kind::retrying, retry,
            QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), ContentTone::amber,
            APIError::unreachable().message(), true },
        { Status::failed(APIError::server(500).message()), Kind::retrying, retry,
            QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), ContentTone::amber,
            QStringLiteral("Server error (500)."), true },
    };
    for (const auto &c : cases) {
        const auto line = DeliveryStatusText::make(c.status);
        // Labels each failing case with its kind name, since the rows carry no name of their own.
        SCOPED_TRACE(DeliveryStatusText::kindName(c.kind));
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.symbol, c.symbol);
        EXPECT_EQ(line.tone, c.tone);
        EXPECT_EQ(line.reason, c.reason);
        EXPECT_EQ(line.offersRetry, c.offersRetry);
    }
}

TEST_F(DeliveryStatusTextTest, OnlyAFailureThatWillBeRetriedSaysSo)
{
    // Network, upload, server and unrecognised reasons retry. Not-authenticated, session-expired
    // and the coordinator's signed-out message wait for sign-in. The missing-file and missing-mix
    // reasons wait for attention.
    const std::pair<QString, Kind> cases[] = {
        { APIError::unreachable().message(), Kind::retrying },
        { APIError::upload(403).message(), Kind::retrying },
        { APIError::server(422, QStringLiteral("Bad file")).message(), Kind::retrying },
        { QStringLiteral("Something else entirely."), Kind::retrying },
        { APIError::notAuthenticated().message(), Kind::waitsForSignIn },
        { APIError::sessionExpired().message(), Kind::waitsForSignIn },
        { DeliveryCoordinator::signedOutMessage, Kind::waitsForSignIn },
        { DeliveryCoordinator::missingFileReason, Kind::waitsForAttention },
        { DeliveryCoordinator::missingMixReason, Kind::waitsForAttention },
    };
    for (const auto &[reason, kind] : cases) {
        SCOPED_TRACE(reason.toStdString());
        const auto line = DeliveryStatusText::make(Status::failed(reason));
        EXPECT_EQ(line.kind, kind);
        // The "will retry" wording and the retry offer follow the kind, while every failure kind
        // keeps the amber tone and passes its reason through unchanged.
        EXPECT_EQ(line.text.contains(QStringLiteral("will retry")), kind == Kind::retrying);
        EXPECT_EQ(line.offersRetry, kind == Kind::retrying);
        EXPECT_EQ(line.reason, reason);
        EXPECT_EQ(line.tone, ContentTone::amber);
    }
    EXPECT_EQ(DeliveryStatusText::make(Status::failed(APIError::sessionExpired().message())).text,
        QStringLiteral(
            "Upload failed. The recording is safe on this computer and will upload after you sign in again."));
    // The attention wording is only checked for pointing at Issues, not matched in full.
    EXPECT_TRUE(DeliveryStatusText::make(Status::failed(DeliveryCoordinator::missingFileReason))
                    .text.contains(QStringLiteral("Issues")));
}

} // namespace
} // namespace velmora
