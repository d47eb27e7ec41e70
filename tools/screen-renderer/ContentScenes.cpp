/*
 * Builds the named scenes the screen renderer draws. Each scene has a name and a function
 * returning StandInPopoverModel::Values; some also have a CaptureRoute and a step that acts on the
 * model and the built view, such as typing into fields and pressing buttons. Helpers supply a
 * signed-in account at a given plan usage, a signed-out one, and a recorder state with sample
 * input levels. componentPictures builds the developer section as a separate widget, returning a
 * holder object that keeps its account and overrides alive while the widget exists.
 */
#include "tools/screen-renderer/ContentScenes.h"

#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/AccountReading.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/views/popover/DeveloperSection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

namespace velmora {

namespace {

using Values = StandInPopoverModel::Values;
using Status = DeliveryCoordinator::Status;

// The plan summary comes from StandInPopoverModel::plan(used, 15). The usage scenes pass 13.8 and
// 15 in place of the default 6.2.
Values signedIn(double used = 6.2)
{
    Values values;
    values.signedIn = true;
    values.sessionRestored = true;
    values.accountName = QStringLiteral("clinician@example.test");
    values.summary = StandInPopoverModel::plan(used, 15);
    return values;
}

// Levels are set only for a capture that is not paused, so paused and mixing scenes keep the
// levels signedIn() left untouched. The two sources get different values.
Values withRecorder(Recorder::State state, Values values = signedIn())
{
    values.recorder = std::move(state);
    if (values.recorder.is(Recorder::State::Case::capturing) && !values.recorder.recording()->isPaused())
        values.levels = { { SourceKind::systemAudio, 0.004f }, { SourceKind::microphone, 0.03f } };
    return values;
}

// Copies the recording out of the capturing state built for 42, sets its startMode to dictation,
// and wraps the copy in a new capturing state instead of editing the original.
Recorder::State dictation()
{
    auto state = StandInPopoverModel::capturing(42);
    Recording recording = *state.recording();
    recording.startMode = CaptureMode::dictation;
    return Recorder::State::capturing(recording);
}

// Marks the session restore as done, while signedIn stays at its default.
Values signedOut()
{
    Values values;
    values.sessionRestored = true;
    return values;
}

// Finds a line edit by object name, or returns null. The steps below call it without checking, so
// each of them relies on the view having a field of that name.
QLineEdit *field(QWidget &root, const char *name)
{
    return root.findChild<QLineEdit *>(QString::fromLatin1(name));
}

// Clicks the named button if there is one; a missing button is quietly ignored.
void press(QWidget &root, const char *name)
{
    if (auto *button = root.findChild<QAbstractButton *>(QString::fromLatin1(name)))
        button->click();
}

/// A profile reader that answers at once: a superuser.
class SuperuserProfile final : public AccountReading
{
public:
    bool isSignedIn() const override { return true; }
    // The body awaits nothing, so the profile with is_superuser set is ready as soon as the task
    // runs.
    QCoro::Task<API::UserProfile> profile() override
    {
        API::UserProfile profile;
        profile.is_superuser = true;
        co_return profile;
    }
};

/// What a developer-section picture needs, kept alive while it is drawn.
struct DeveloperHolder final : QObject
{
    SuperuserProfile reader;
    DeveloperOverrides developer;
    // Declared last because it is built from reader and developer, and members are initialized in
    // declaration order.
    AccountStatus account { reader, developer };
};

} // namespace

std::vector<ContentScene> contentScenes()
{
    // The two call prompts are built once and copied into the [=] lambdas of the call-start and
    // paused call-stop scenes.
    const CallPromptCardState::Prompt browserStart { CallPromptCardState::Kind::start,
        QStringLiteral("Chrome is using your microphone."), true, false };
    const CallPromptCardState::Prompt pausedStop { CallPromptCardState::Kind::stop,
        QStringLiteral("The Zoom call ended."), false, true };
    return {
        { "card-starting",
            [] {
                auto values = signedIn();
                values.starting = true;
                return values;
            } },
        { "card-dictation", [] { return withRecorder(dictation()); } },
        { "card-paused", [] { return withRecorder(StandInPopoverModel::capturing(192, true)); } },
        { "card-mixing", [] { return withRecorder(StandInPopoverModel::mixing(300)); } },
        { "card-call-start",
            [=] {
                auto values = signedIn();
                values.callPrompt = browserStart;
                return values;
            } },
        { "card-call-stop-paused",
            [=] {
                // A paused capture, as in card-paused, shown together with a stop prompt.
                auto values = withRecorder(StandInPopoverModel::capturing(1800, true));
                values.callPrompt = pausedStop;
                return values;
            } },
        { "delivery-uploading",
            [] {
                auto values = signedIn();
                // A fresh random id, since the scene does not depend on which recording is
                // uploading.
                values.delivery = Status::uploading(QUuid::createUuid());
                return values;
            } },
        { "delivery-delivered",
            [] {
                auto values = signedIn();
                values.delivery = Status::delivered(QStringLiteral("rec-1"));
                return values;
            } },
        { "delivery-retrying",
            [] {
                auto values = signedIn();
                values.delivery = Status::failed(QStringLiteral(
                    "Couldn't reach Velmora. Check your connection and try again. The upload stopped after 3.2 MB of "
                    "17.9 MB had been sent."));
                return values;
            } },
        { "delivery-waits-for-sign-in",
            [] {
                auto values = signedIn();
                // Takes the message from the session-expired API error, so the scene always shows
                // that error's current text.
                values.delivery = Status::failed(APIError::sessionExpired().message());
                return values;
            } },
        { "delivery-waits-for-attention",
            [] {
                auto values = signedIn();
                // Uses DeliveryCoordinator's own missing-file reason as the failure text.
                values.delivery = Status::failed(DeliveryCoordinator::missingFileReason);
                return values;
            } },
        { "usage-near", [] { return signedIn(13.8); } },
        { "usage-reached", [] { return signedIn(15); } },
        { "usage-simulated",
            [] {
                auto values = signedIn(13.5);
                values.superuser = true;
                values.planSimulated = true;
                return values;
            } },
        { "sign-in-working", [] { return signedOut(); }, CaptureRoute::root,
            [](StandInPopoverModel &model, QWidget &view) {
                // Sets holdsAttempts first, then fills both fields and presses sign-in, so the
                // picture is taken after the form was submitted.
                model.signIn.holdsAttempts = true;
                field(view, "email")->setText(QStringLiteral("clinician@example.test"));
                field(view, "password")->setText(QStringLiteral("secret"));
                press(view, "signInButton");
            } },
        { "sign-in-error", [] { return signedOut(); }, CaptureRoute::root,
            [](StandInPopoverModel &model, QWidget &view) {
                // The code scenes below call the same set with true; here it is false with an
                // error message.
                model.signIn.set(
                    false, QStringLiteral("You were signed out of Velmora. Sign in again to resume uploads."));
                field(view, "email")->setText(QStringLiteral("clinician@example.test"));
            } },
        { "sign-in-sign-out-unsaved", [] { return signedOut(); }, CaptureRoute::root,
            [](StandInPopoverModel &model, QWidget &) { model.signIn.setSignOutAtRisk(true); } },
        { "sign-in-sign-out-unsaved-error", [] { return signedOut(); }, CaptureRoute::root,
            [](StandInPopoverModel &model, QWidget &view) {
                model.signIn.setSignOutAtRisk(true);
                model.signIn.set(false, QStringLiteral("Email or password is incorrect."));
                field(view, "email")->setText(QStringLiteral("colleague@example.test"));
            } },
        { "sign-in-code", [] { return signedOut(); }, CaptureRoute::root,
            [](StandInPopoverModel &model, QWidget &) { model.signIn.set(true, std::nullopt); } },
        { "sign-in-code-rejected", [] { return signedOut(); }, CaptureRoute::root,
            [](StandInPopoverModel &model, QWidget &) {
                model.signIn.set(true, QStringLiteral("That verification code wasn't accepted."));
            } },
        { "account-signed-in", [] { return signedIn(6); }, CaptureRoute::account },
        { "account-at-limit", [] { return signedIn(15); }, CaptureRoute::account },
        { "account-uncapped",
            [] {
                auto values = signedIn();
                // Uses the plan summary of the quillane preset in place of plan().
                values.summary = DeveloperOverrides::summary(DeveloperOverrides::Preset::quillane);
                return values;
            },
            CaptureRoute::account },
        { "account-simulated-no-subscription",
            [] {
                auto values = signedIn();
                values.superuser = true;
                values.planSimulated = true;
                values.summary = DeveloperOverrides::summary(DeveloperOverrides::Preset::noSubscription);
                return values;
            },
            CaptureRoute::account },
        { "account-signed-out-pending",
            [] {
                auto values = signedOut();
                values.pending = true;
                return values;
            },
            CaptureRoute::account },
    };
}

std::vector<ComponentPicture> componentPictures()
{
    // Returns one builder per preset. The builder creates a holder and starts the account's
    // refresh, then runs the event loop until the account reports superuser. It applies the preset
    // if one was given, hands the section out through component, and returns the holder so the
    // objects the section refers to outlive it.
    const auto developer = [](std::optional<DeveloperOverrides::Preset> preset) {
        return [preset](QWidget *&component) -> std::unique_ptr<QObject> {
            auto holder = std::make_unique<DeveloperHolder>();
            // Keeps the refresh task in a local for the rest of the builder.
            auto refresh = holder->account.refresh();
            while (!holder->account.isSuperuser())
                QApplication::processEvents();
            if (preset)
                holder->developer.apply(*preset);
            // component is an out parameter. The section is built on the holder's overrides and
            // account, which is why the holder is returned alongside it.
            component = new DeveloperSection(holder->developer, holder->account);
            return holder;
        };
    };
    // One picture uses the default overrides, the other the tavroApproaching preset.
    return {
        { "developer-section", developer(std::nullopt) },
        { "developer-section-approaching", developer(DeveloperOverrides::Preset::tavroApproaching) },
    };
}

} // namespace velmora
