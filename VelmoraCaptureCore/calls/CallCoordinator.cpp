/*
 * Turns process-audio snapshots into call prompts. Snapshots travel through a channel to
 * consumeSnapshots(), which passes each one to handleSnapshot(). There the CallDetector yields
 * started, ended and suppressed events. A start may show a start prompt at once, while an end arms
 * a cancellable delay whose expiry, in stopPromptDue(), may show a stop prompt. m_prompt holds at
 * most one prompt, mirrored to the banner and cleared by answers, capture hooks or reset().
 * Notification permission flags are read from the banner's notifier and kept as observable state.
 */
#include "VelmoraCaptureCore/calls/CallCoordinator.h"

#include "Platform/ContinuousClock.h"
#include "Platform/Observable.h"
#include "VelmoraCaptureCore/calls/CallPromptBanner.h"
#include "VelmoraCaptureCore/calls/ProcessAudioMonitoring.h"
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"

#include <algorithm>

namespace velmora {

namespace {

const QString category = QStringLiteral("call");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Prompt decisions are recorded as crash-report milestones under the "call" category.
void breadcrumb(const QString &message, const QMap<QString, QString> &data)
{
    CrashReporting::milestone(category, message, data);
}

// Breadcrumb data for a prompt that was not shown: the app's name, whether it is a browser, and
// why.
QMap<QString, QString> appData(const ConferencingApp &app, const QString &reason)
{
    return { { QStringLiteral("app"), app.name }, { QStringLiteral("browser"), boolText(app.isBrowser) },
        { QStringLiteral("reason"), reason } };
}

} // namespace

QString CallCoordinator::toString(WithholdReason reason)
{
    switch (reason) {
    case WithholdReason::signedOut:
        return QStringLiteral("signedOut");
    case WithholdReason::detached:
        return QStringLiteral("detached");
    case WithholdReason::recording:
        return QStringLiteral("recording");
    case WithholdReason::mixing:
        return QStringLiteral("mixing");
    }
    // Reached only for a value outside the enum's four cases.
    return {};
}

CallCoordinator::CallCoordinator(
    CallPromptBanner &banner, std::chrono::milliseconds stopPromptDelay, Clock clock, Sleep sleep, QObject *parent)
    : QObject(parent)
    , m_stopPromptDelay(stopPromptDelay)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_sleep(sleep ? std::move(sleep) : Sleep(&sleepOnContinuousClock))
    , m_banner(banner)
{
}

// Cancelling the tokens and finishing the feed lets the consumer loop and any pending stop end on
// their next wakeup instead of calling into this object.
CallCoordinator::~CallCoordinator()
{
    if (m_snapshots)
        m_snapshots->cancel();
    if (m_snapshotFeed)
        m_snapshotFeed->finish();
    if (m_pendingStop)
        m_pendingStop->cancel();
}

void CallCoordinator::setRecorder(Recorder *recorder)
{
    if (!recorder) {
        m_recorderState = nullptr;
        return;
    }
    // The QPointer makes the closure answer nothing once the recorder is destroyed, and
    // withholdReason() reads that as detached.
    m_recorderState = [recorder = QPointer<Recorder>(recorder)]() -> std::optional<Recorder::State> {
        if (!recorder)
            return std::nullopt;
        return recorder->state();
    };
}

std::optional<Recorder::State> CallCoordinator::recorderState() const
{
    return m_recorderState ? m_recorderState() : std::nullopt;
}

std::optional<CallCoordinator::WithholdReason> CallCoordinator::withholdReason() const
{
    // Order matters: a missing or false sign-in check wins over every recorder state. A nullopt
    // result means a start prompt may be shown.
    if (!m_isSignedIn || !m_isSignedIn())
        return WithholdReason::signedOut;
    const auto state = recorderState();
    if (!state)
        return WithholdReason::detached;
    // Capturing and mixing both withhold; only idle lets a prompt through.
    switch (state->kind()) {
    case Recorder::State::Case::capturing:
        return WithholdReason::recording;
    case Recorder::State::Case::mixing:
        return WithholdReason::mixing;
    case Recorder::State::Case::idle:
        break;
    }
    return std::nullopt;
}

std::optional<CaptureMode> CallCoordinator::activeCaptureMode() const
{
    const auto state = recorderState();
    // An idle state, or a state without a recording, counts as no active capture.
    if (!state || state->is(Recorder::State::Case::idle) || !state->recording())
        return std::nullopt;
    // Records written before the mode was kept were visits.
    return state->recording()->startMode.value_or(CaptureMode::visit);
}

// Monitoring

void CallCoordinator::startMonitoring(std::shared_ptr<ProcessAudioMonitoring> monitor)
{
    // Each call makes a fresh channel. The old monitor is stopped, its feed finished and its token
    // cancelled before the new ones are stored, so the previous consumer loop exits.
    auto [sender, receiver] = Feed::make(0);
    if (m_monitor)
        m_monitor->stop();
    if (m_snapshotFeed)
        m_snapshotFeed->finish();
    if (m_snapshots)
        m_snapshots->cancel();
    m_monitor = std::move(monitor);
    m_snapshotFeed = sender;
    m_snapshots = CancellationToken();
    // The task is not awaited. It runs until its feed finishes or its own copy of the token is
    // cancelled.
    consumeSnapshots(QPointer<CallCoordinator>(this), std::move(receiver), *m_snapshots);
    // The callback captures the sender by value, so it can send from the monitor's thread. A null
    // monitor leaves the new feed open, fed only through yieldSnapshot().
    if (m_monitor)
        m_monitor->start([feed = sender](std::vector<ProcessAudioState> states) { feed.send(std::move(states)); });
}

QCoro::Task<void> CallCoordinator::consumeSnapshots(
    QPointer<CallCoordinator> self, Feed::Receiver stream, CancellationToken token)
{
    for (;;) {
        std::optional<std::vector<ProcessAudioState>> states = co_await stream.next();
        // A finished feed yields nothing, and a cancelled token stops the loop even when a
        // snapshot is waiting. If the coordinator is gone, snapshots are dropped, but the loop
        // keeps waiting.
        if (!states || token.isCancelled())
            co_return;
        if (self)
            self->handleSnapshot(*states);
    }
}

void CallCoordinator::yieldSnapshot(std::vector<ProcessAudioState> states)
{
    if (m_snapshotFeed)
        m_snapshotFeed->send(std::move(states));
}

void CallCoordinator::handleSnapshot(const std::vector<ProcessAudioState> &states)
{
    const QDateTime now = m_clock();
    // The detector judges this snapshot at now and returns the transitions. detectorChanged is
    // emitted for every snapshot, even one with no events.
    const std::vector<CallDetector::Event> events = m_detector.update(states, now);
    emit detectorChanged();
    for (const CallDetector::Event &event : events) {
        switch (event.kind) {
        case CallDetector::Event::Case::started:
            callStarted(event.app, false);
            break;
        case CallDetector::Event::Case::ended:
            callEnded(event.app);
            break;
        // Suppressed events go through callStarted() too, so they still withdraw that app's stop
        // prompt and cancel its pending stop.
        case CallDetector::Event::Case::suppressed:
            callStarted(event.app, true);
            break;
        }
    }
}

// Decisions

void CallCoordinator::callStarted(const ConferencingApp &app, bool suppressed)
{
    // If the same app's call starts again within the delay, its pending stop is cancelled, e.g.
    // after a brief drop and reconnect.
    if (m_pendingStopApp == app)
        cancelPendingStop();
    if (m_prompt && m_prompt->kind == CallPrompt::Kind::stop && m_prompt->app == app) {
        breadcrumb(QStringLiteral("Call prompt withdrawn"), m_prompt->breadcrumbData());
        clearPrompt(CallPrompt::Kind::stop);
    }
    // While capture is active, a new call clears an earlier decline, so the next call end can
    // prompt again.
    if (activeCaptureMode())
        setStopPromptDeclined(false);
    if (suppressed) {
        breadcrumb(QStringLiteral("Call prompt suppressed"), appData(app, QStringLiteral("dismissed")));
        return;
    }
    if (const auto reason = withholdReason()) {
        breadcrumb(QStringLiteral("Call prompt withheld"), appData(app, toString(*reason)));
        return;
    }
    // An existing prompt of either kind is kept, and the new call gets no prompt.
    if (m_prompt)
        return;
    showPrompt(CallPrompt::Kind::start, app, false);
}

void CallCoordinator::callEnded(const ConferencingApp &app)
{
    // A start prompt still showing for the ending app is withdrawn, and no stop delay is armed.
    if (m_prompt && m_prompt->kind == CallPrompt::Kind::start && m_prompt->app == app) {
        breadcrumb(QStringLiteral("Call prompt withdrawn"), m_prompt->breadcrumbData());
        clearPrompt(CallPrompt::Kind::start);
        return;
    }
    // Only one stop can be pending: an app whose call ends during another app's delay is ignored.
    if (m_pendingStop)
        return;
    setPendingStopApp(app);
    // The task is started without being awaited and keeps its own copy of the token.
    m_pendingStop = CancellationToken();
    runPendingStop(app, *m_pendingStop);
}

QCoro::Task<void> CallCoordinator::runPendingStop(ConferencingApp app, CancellationToken token)
{
    QPointer<CallCoordinator> self(this);
    // The sleep's bool result is discarded; cancellation is read from the token instead.
    co_await m_sleep(m_stopPromptDelay, token);
    if (token.isCancelled() || !self)
        co_return;
    // self is checked above because the coordinator may be destroyed during the wait.
    self->stopPromptDue(app);
}

void CallCoordinator::stopPromptDue(const ConferencingApp &app)
{
    // The pending state is cleared first, so every early return below still leaves nothing
    // pending.
    m_pendingStop.reset();
    setPendingStopApp(std::nullopt);
    // An app that is back in a call gets no stop prompt.
    if (m_detector.isInCall(app))
        return;
    // Only a visit capture gets a stop prompt; another mode, or no capture, gets none.
    if (activeCaptureMode() != CaptureMode::visit)
        return;
    if (m_stopPromptDeclined || m_prompt)
        return;
    // Offered only while the visit still captures: once it is mixing the visit has ended, and a prompt
    // saying it is still recording would be false.
    const auto state = recorderState();
    if (!state || !state->is(Recorder::State::Case::capturing))
        return;
    showPrompt(CallPrompt::Kind::stop, app, state->recording()->isPaused());
}

void CallCoordinator::showPrompt(CallPrompt::Kind kind, const ConferencingApp &app, bool isPaused)
{
    const CallPrompt prompt { kind, app, isPaused };
    setPrompt(prompt);
    breadcrumb(QStringLiteral("Call prompt shown"), prompt.breadcrumbData());
    QPointer<CallCoordinator> self(this);
    // The banner gets three closures that hold a QPointer: one tells whether this prompt is still
    // current, one whether the recorder still captures, and one stores the notifier's denied and
    // transient flags.
    m_banner.show(
        prompt, [self, prompt] { return self && self->m_prompt == prompt; },
        [self] {
            if (!self)
                return false;
            const auto state = self->recorderState();
            return state && state->is(Recorder::State::Case::capturing);
        },
        [self](bool isDenied, bool isTransient) {
            if (!self)
                return;
            assignIfChanged(self->m_notificationsDenied, isDenied, [&] { emit self->notificationsDeniedChanged(); });
            assignIfChanged(
                self->m_notificationsAreTransient, isTransient, [&] { emit self->notificationsAreTransientChanged(); });
        });
}

void CallCoordinator::clearPrompt(CallPrompt::Kind kind)
{
    setPrompt(std::nullopt);
    m_banner.withdraw(kind);
}

// Answers and hooks

QCoro::Task<void> CallCoordinator::respond(
    CallPrompt prompt, CallPromptNotifying::Response response, bool viaNotification)
{
    // An answer to a prompt that is no longer current, compared by value, is ignored.
    if (m_prompt != prompt)
        co_return;
    // The prompt is cleared before any hook runs, so a second answer to it arriving during the
    // hook is ignored.
    clearPrompt(prompt.kind);
    QMap<QString, QString> data = prompt.breadcrumbData();
    data.insert(QStringLiteral("via"), viaNotification ? QStringLiteral("notification") : QStringLiteral("card"));
    const bool accepted = response == CallPromptNotifying::Response::accepted;
    breadcrumb(accepted ? QStringLiteral("Call prompt accepted") : QStringLiteral("Call prompt declined"), data);
    if (prompt.kind == CallPrompt::Kind::start) {
        if (accepted) {
            if (Hook start = m_startVisit)
                co_await start();
        } else {
            m_detector.dismiss(prompt.app, m_clock());
            emit detectorChanged();
        }
    } else {
        if (accepted) {
            if (Hook end = m_endRecording)
                co_await end();
        } else {
            // A declined stop prompt blocks further stop prompts until capture starts or stops, a
            // call starts during capture, or reset() runs.
            setStopPromptDeclined(true);
        }
    }
}

void CallCoordinator::handleNotificationResponse(CallPrompt::Kind kind, CallPromptNotifying::Response response)
{
    if (!m_prompt || m_prompt->kind != kind)
        return;
    // The notification identifies only the kind, so the current prompt is the one answered. The
    // task is not awaited.
    respond(*m_prompt, response, true);
}

// The user started or stopped capture themselves. This is logged as an acceptance via the card,
// and no hook runs.
void CallCoordinator::acceptByCapture(const CallPrompt &prompt)
{
    QMap<QString, QString> data = prompt.breadcrumbData();
    data.insert(QStringLiteral("via"), QStringLiteral("card"));
    breadcrumb(QStringLiteral("Call prompt accepted"), data);
    clearPrompt(prompt.kind);
}

void CallCoordinator::captureStarted()
{
    if (m_prompt && m_prompt->kind == CallPrompt::Kind::start)
        acceptByCapture(*m_prompt);
    setStopPromptDeclined(false);
}

void CallCoordinator::captureStopped()
{
    if (m_prompt && m_prompt->kind == CallPrompt::Kind::stop)
        acceptByCapture(*m_prompt);
    cancelPendingStop();
    setStopPromptDeclined(false);
}

void CallCoordinator::reevaluate()
{
    if (withholdReason() || m_prompt)
        return;
    std::vector<ConferencingApp> candidates = m_detector.activeCalls(m_clock());
    if (candidates.empty())
        return;
    // Sorting by name makes the choice independent of the detector's order; e.g. calls in "B" and
    // "A" prompt for "A".
    std::sort(candidates.begin(), candidates.end(),
        [](const ConferencingApp &a, const ConferencingApp &b) { return a.name < b.name; });
    showPrompt(CallPrompt::Kind::start, candidates.front(), false);
}

void CallCoordinator::reset()
{
    if (m_prompt)
        clearPrompt(m_prompt->kind);
    cancelPendingStop();
    setStopPromptDeclined(false);
}

QCoro::Task<void> CallCoordinator::refreshNotificationStatus()
{
    QPointer<CallCoordinator> self(this);
    CallPromptNotifying &notifier = m_banner.notifier();
    co_await notifier.refreshAuthorization();
    // The coordinator may be destroyed during the await, so nothing is touched unless self
    // survives.
    if (!self)
        co_return;
    assignIfChanged(m_notificationsDenied, notifier.isDenied(), [this] { emit notificationsDeniedChanged(); });
    assignIfChanged(
        m_notificationsAreTransient, notifier.isTransient(), [this] { emit notificationsAreTransientChanged(); });
    // Denied wins, and authorized maps to satisfied. An unknown or false authorization stays
    // pending.
    const SetupStatus status = notifier.isDenied() ? SetupStatus::denied
        : notifier.isAuthorized().value_or(false)  ? SetupStatus::satisfied
                                                   : SetupStatus::pending;
    assignIfChanged(m_notificationAuthorization, status, [this] { emit notificationAuthorizationChanged(); });
}

QCoro::Task<bool> CallCoordinator::requestNotificationPermission()
{
    QPointer<CallCoordinator> self(this);
    CallPromptNotifying &notifier = m_banner.notifier();
    bool granted = false;
    // An unavailable notifier skips the request and leads to false, but the status is still
    // refreshed.
    if (notifier.isAvailable()) {
        notifier.configure();
        granted = co_await notifier.requestAuthorization();
    }
    if (self)
        co_await self->refreshNotificationStatus();
    co_return granted;
}

// State

void CallCoordinator::cancelPendingStop()
{
    if (m_pendingStop)
        m_pendingStop->cancel();
    // The token and app are reset even when nothing was pending, so repeat calls leave the same
    // state.
    m_pendingStop.reset();
    setPendingStopApp(std::nullopt);
}

void CallCoordinator::setPrompt(std::optional<CallPrompt> prompt)
{
    assignIfChanged(m_prompt, std::move(prompt), [this] { emit promptChanged(); });
}

void CallCoordinator::setStopPromptDeclined(bool declined)
{
    assignIfChanged(m_stopPromptDeclined, declined, [this] { emit stopPromptDeclinedChanged(); });
}

void CallCoordinator::setPendingStopApp(std::optional<ConferencingApp> app)
{
    assignIfChanged(m_pendingStopApp, std::move(app), [this] { emit pendingStopAppChanged(); });
}

} // namespace velmora
