#include "tests/app/AppModelFixture.h"

#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "tests/support/QStringPrinter.h"

using namespace std::chrono_literals;

namespace velmora {
namespace {

using test::clinician;
using test::password;
constexpr auto colleague = "colleague@example.test";
constexpr auto absent = "absent@example.test";

using Status = DeliveryCoordinator::Status;

/// One computer shared by clinicians: visits of several accounts wait in its store.
class AppModelAccountsTest : public test::AppModelFixture
{
protected:
    AppModelAccountsTest()
        : AppModelFixture({ clinician, colleague, absent })
    {
    }

    AppModel &launch()
    {
        AppModel::Configuration launched = configuration();
        launched.preflightProblems.emplace();
        model = AppModel::make(launched);
        EXPECT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
        return *model;
    }

    Recording storeVisit(const char *account)
    {
        return AppModelFixture::storeVisit(
            QString::fromLatin1(account), QStringLiteral("mac-20260101-1000%1.wav").arg(++visits, 2, 10, QChar(u'0')));
    }

    void signIn(const char *account)
    {
        test::runSync(model->session().signIn(QString::fromLatin1(account), QString::fromLatin1(password)));
        ASSERT_TRUE(model->session().isSignedIn());
    }

    int visits = 0;
};

TEST_F(AppModelAccountsTest, TheDeliveryLineAndTheQuitWarningSpeakOfTheSignedInClinicianOnly)
{
    // Two of the first clinician's visits and one of a clinician who is not here wait; uploads fail for now.
    storeVisit(clinician);
    storeVisit(clinician);
    storeVisit(absent);
    emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
    AppModel &app = launch();

    // Nobody signed in: every visit waiting counts, as before.
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("3 visits have not reached Velmora yet. They will retry next time you open the app."));

    // The first clinician: their two visits, and their own failed attempt.
    signIn(clinician);
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("2 visits have not reached Velmora yet. They will retry next time you open the app."));
    EXPECT_EQ(app.delivery().statusForSignedIn().kind, Status::Case::failed);

    // The service ends their session; the sign-out it brings tells of it while nobody is signed in.
    emulator.clearRules();
    emulator.expireAccessTokens();
    emulator.revokeRefreshTokens();
    test::runSync(app.delivery().sweep());
    ASSERT_TRUE(test::waitUntil([&] { return !app.session().isSignedIn(); }));
    EXPECT_EQ(app.delivery().statusForSignedIn(),
        Status::failed(APIError::sessionExpired().message(), Recording::accountHash(QString::fromLatin1(clinician))));
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("3 visits have not reached Velmora yet. They will retry next time you open the app."));

    // A colleague who has recorded nothing signs in while the service is well again: nothing of the others'.
    signIn(colleague);
    EXPECT_EQ(app.delivery().statusForSignedIn(), Status::idle());
    EXPECT_EQ(app.quitWarning(), std::nullopt);
    EXPECT_EQ(app.delivery().pending().size(), 3) << "the others' visits wait on this computer";

    // The colleague's own visit, and its outcome, are theirs to see.
    emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
    const Recording own = storeVisit(colleague);
    test::runSync(app.delivery().deliver(own));
    EXPECT_EQ(app.delivery().statusForSignedIn().kind, Status::Case::failed);
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("1 visit has not reached Velmora yet. It will retry next time you open the app."));
    EXPECT_TRUE(emulator.recordings().empty());
}

TEST_F(AppModelAccountsTest, WhatWentWrongWithAClinicianLastVisitIsNotSaidToTheNextOne)
{
    AppModel &app = launch();
    signIn(clinician);
    const QString fault = QStringLiteral("This visit was not recorded properly: the patient's side was silent. It "
                                         "will be sent to Velmora — check it before relying on the note.");
    app.setCaptureFault(fault);
    app.session().signOut();
    EXPECT_EQ(app.captureFault(), std::nullopt);

    app.setCaptureFault(fault);
    signIn(colleague);
    EXPECT_EQ(app.captureFault(), std::nullopt);
}

} // namespace
} // namespace velmora
