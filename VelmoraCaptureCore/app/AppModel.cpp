/*
 * Builds the application's one model and runs its launch. make() builds the services, binds the
 * model to them, starts the issue log, runs the optional beforeLaunch hook and then launch().
 * launch() starts updates and telemetry and runs preflight, or takes the configured problems. It
 * removes a previous run's leftovers only when this process holds the instance lock, recovers
 * interrupted visits, and queues session restore, delivery and the account load for the event
 * loop. A sound server problem is asked about again with growing delays, and
 * revisePreflightProblems() withdraws issues that no longer hold and reports new ones.
 */
#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/app/AppModelServices.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/calls/ProcessAudioMonitor.h"
#include "VelmoraCaptureCore/diagnostics/AppVersion.h"
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"
#include "VelmoraCaptureCore/diagnostics/Redactor.h"
#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/recorder/RecordingFileNames.h"
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/service/SignOutKeeper.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velmora {

Q_LOGGING_CATEGORY(lcAppModel, "co.velmora.VelmoraCapture.AppModel")

namespace {

// Gives crash reporting a read and a write over the keychain's install ID entry; a reading carries
// whether the keychain answered, besides its text.
CrashReporting::InstallIdentifierStore installIdentifierStore()
{
    return {
        [] {
            const KeychainStore::Reading reading = KeychainStore::lookup(KeychainStore::Key::installID);
            return CrashReporting::InstallIdentifierStore::Reading { reading.isAnswer(), reading.text };
        },
        [](const QString &identifier) { KeychainStore::write(identifier, KeychainStore::Key::installID); },
    };
}

// Coroutines of their own rather than capturing lambdas: the frame keeps its arguments, whatever becomes of
// the closure that started it.
QCoro::Task<void> startVisitOf(QPointer<AppModel> model)
{
    // The QPointer turns null once the model is destroyed, so a call arriving after that ends
    // without touching it.
    if (model)
        co_await model->startVisit(CaptureMode::visit);
}

QCoro::Task<void> stopVisitOf(QPointer<AppModel> model)
{
    if (model)
        co_await model->stopVisit();
}

} // namespace

namespace {

AppModel::Configuration &sharedConfiguration()
{
    // A function-local static, so configureShared() can fill it before shared() first reads it; a
    // call after the instance is built changes only this copy, not the model.
    static AppModel::Configuration configuration;
    return configuration;
}

} // namespace

void AppModel::configureShared(Configuration configuration)
{
    sharedConfiguration() = std::move(configuration);
}

AppModel &AppModel::shared()
{
    // Built once for the life of the process and never destroyed: a quit tears nothing down.
    static AppModel *instance = [] { return make(sharedConfiguration()).release(); }();
    return *instance;
}

std::unique_ptr<AppModel> AppModel::make(Configuration configuration)
{
    // Crash reporting starts before any service is built, and only when the configuration asks for
    // it.
    if (configuration.startsCrashReporting) {
        CrashReporting::start();
        CrashReporting::identifyInstallInBackground(installIdentifierStore());
    }
    auto services = std::make_unique<Services>();
    Services &s = *services;
    // An empty recordingsFolder falls back to the default location; the same folder goes to the
    // services and to m_recordingsDirectory.
    const QString folder = configuration.recordingsFolder.isEmpty() ? StorageLocations::recordingsFolderURL()
                                                                    : configuration.recordingsFolder;
    s.issues = std::make_shared<IssueReporter>();
    s.build(configuration, folder);

    // The constructor is private, so std::make_unique cannot reach it and new is called here
    // instead.
    std::unique_ptr<AppModel> model(new AppModel(std::move(services), std::move(configuration)));
    model->m_recordingsDirectory = folder;
    model->m_services->bindModel(model.get());
    model->m_services->issueLog->start(*model->m_services->issues);
    // The hook runs once the services are bound and the issue log has started, but before
    // launch(), so nothing launch() starts has run yet.
    if (model->m_configuration.beforeLaunch)
        model->m_configuration.beforeLaunch(*model);
    model->launch();
    return model;
}

AppModel::AppModel(std::unique_ptr<Services> services, Configuration configuration)
    : m_services(std::move(services))
    , m_configuration(std::move(configuration))
    , m_appVersion(AppVersion::display())
{
    // The accessors dereference m_services, which is initialised first because it is the first
    // member declared; otherwise these connections would dereference null.
    observeDerivedValues();
}

AppModel::~AppModel()
{
    // Ends waits that take this token, such as the sleep in followSoundServer, whose loop stops
    // when the sleep answers false.
    m_lifetime.cancel();
}

SessionModel &AppModel::session() const
{
    // Each accessor dereferences its service without a check, so that service must already be set
    // when the accessor is called.
    return *m_services->session;
}
Recorder &AppModel::recorder() const
{
    return *m_services->recorder;
}
DeliveryCoordinator &AppModel::delivery() const
{
    return *m_services->delivery;
}
RecentFeed &AppModel::recent() const
{
    return *m_services->recent;
}
AccountStatus &AppModel::account() const
{
    return *m_services->account;
}
DeveloperOverrides &AppModel::developer() const
{
    return *m_services->developer;
}
IssueLog &AppModel::issueLog() const
{
    return *m_services->issueLog;
}
StrandedAudioAudit &AppModel::audit() const
{
    return *m_services->audit;
}
IssueReporter &AppModel::issues() const
{
    return *m_services->issues;
}
RecordingStoring &AppModel::store() const
{
    return *m_services->store;
}
AppUpdater &AppModel::updates() const
{
    return *m_services->updates;
}
LoginItemModel &AppModel::loginItem() const
{
    return *m_services->loginItem;
}
CallCoordinator &AppModel::calls() const
{
    return *m_services->calls;
}

void AppModel::setCaptureFault(std::optional<QString> fault)
{
    // Equal values, two nullopts included, emit nothing.
    if (fault == m_captureFault)
        return;
    m_captureFault = std::move(fault);
    emit captureFaultChanged();
}

void AppModel::launch()
{
    Services &s = *m_services;
    s.updates->start();
    m_telemetry = IssueTelemetry::start(*s.issues);
    // Configured problems replace the real checks, and then no follow-up of the sound server runs.
    if (m_configuration.preflightProblems) {
        reportPreflightProblems(*m_configuration.preflightProblems);
    } else {
        // The sound server's answer may take a while at login; nothing waits for it on the GUI thread.
        [](QPointer<AppModel> model) -> QCoro::Task<> {
            // The QPointer is a parameter, so it lives in the coroutine frame; after the await the
            // model may be gone, hence the check.
            QList<LaunchPreflight::Problem> problems = co_await LaunchPreflight::run();
            if (!model)
                co_return;
            model->reportPreflightProblems(std::move(problems));
            // Follows only after the problems are stored, so its first standing() check sees them.
            QCoro::Task<> following = followSoundServer(model);
            co_await std::move(following);
        }(this);
    }
    // An unset holdsInstanceLock counts as holding it, so leftovers are then removed
    // unconditionally.
    if (!m_configuration.holdsInstanceLock || m_configuration.holdsInstanceLock()) {
        StorageLocations::removeMixingFolder(m_recordingsDirectory);
        s.store->removeLeftoverTemporaryFiles();
        RecordingFileNames::removeInterruptedCopies(m_recordingsDirectory);
    }
    StorageLocations::removeRetiredDefaults();
    recoverInterruptedVisits();

    QPointer<AppModel> weak(this);
    // Queued, so the restore starts only when the event loop handles it, after make() has
    // returned.
    QMetaObject::invokeMethod(
        this,
        [weak] {
            [](QPointer<AppModel> model) -> QCoro::Task<> {
                if (!model)
                    co_return;
                // Delivery starts after the restore whether or not anyone is signed in; the
                // account loads only for a sign-in.
                co_await model->session().restore();
                if (!model)
                    co_return;
                model->delivery().start();
                if (model->session().isSignedIn())
                    co_await model->loadAccount();
            }(weak);
        },
        Qt::QueuedConnection);

    // The audit scan and call wiring run synchronously, before the queued restore.
    s.audit->scan();
    if (m_configuration.watchesCalls)
        wireCallCoordinator();
}

void AppModel::reportPreflightProblems(QList<LaunchPreflight::Problem> problems)
{
    // Issues are reported on every call; the property and its signal change only when the list
    // differs.
    reportPreflightIssues(problems);
    if (problems != m_preflightProblems) {
        m_preflightProblems = std::move(problems);
        emit preflightProblemsChanged();
    }
}

void AppModel::reportPreflightIssues(const QList<LaunchPreflight::Problem> &problems)
{
    for (const LaunchPreflight::Problem &problem : problems) {
        issues().report(CaptureIssue(
            problem.isProviderFixable ? CaptureIssue::Severity::degraded : CaptureIssue::Severity::failed,
            CaptureIssue::Code::preflightFailed, problem.summary, { { QStringLiteral("remedy"), problem.remedy } }));
    }
}

void AppModel::revisePreflightProblems(QList<LaunchPreflight::Problem> revised)
{
    if (revised == m_preflightProblems)
        return;
    // Compared against the old list before it is replaced. Example: old {A, B} and revised {B, C}
    // give gone {A} and added {C}; B is neither withdrawn nor reported again.
    QList<LaunchPreflight::Problem> gone;
    for (const LaunchPreflight::Problem &problem : std::as_const(m_preflightProblems)) {
        if (!revised.contains(problem))
            gone.append(problem);
    }
    QList<LaunchPreflight::Problem> added;
    for (const LaunchPreflight::Problem &problem : std::as_const(revised)) {
        if (!m_preflightProblems.contains(problem))
            added.append(problem);
    }
    m_preflightProblems = std::move(revised);
    emit preflightProblemsChanged();

    // Their issues as the reporter handed them on, scrubbed.
    QList<std::pair<QString, QString>> withdrawn;
    for (const LaunchPreflight::Problem &problem : std::as_const(gone)) {
        qCInfo(lcLaunchPreflight).noquote() << "Preflight: no longer holds:" << problem.summary;
        withdrawn.append({ Redactor::scrubText(problem.summary),
            Redactor::scrubMetadata({ { QStringLiteral("remedy"), problem.remedy } })
                .value(QStringLiteral("remedy")) });
    }
    // Withdraws only preflightFailed issues whose message and remedy pair equals that of a problem
    // that is gone.
    issueLog().withdraw([&withdrawn](const CaptureIssue &issue) {
        return issue.code == CaptureIssue::Code::preflightFailed
            && withdrawn.contains(std::pair { issue.message, issue.metadata.value(QStringLiteral("remedy")) });
    });
    // New problems are logged and reported the same way as at launch.
    LaunchPreflight::log(added);
    reportPreflightIssues(added);
}

QCoro::Task<> AppModel::followSoundServer(QPointer<AppModel> model)
{
    // The delays run 1 s, 2 s, 4 s, 8 s and then 10 s for every later round, and each probe waits
    // at most 30 s for an answer.
    std::chrono::milliseconds delay = soundServerRecheckDelay;
    // Captures the QPointer by reference, which stays valid because the parameter lives in the
    // coroutine frame; the loop stops once the model is gone or no sound server problem remains.
    const auto standing = [&model] {
        return model
            && std::any_of(model->m_preflightProblems.cbegin(), model->m_preflightProblems.cend(),
                LaunchPreflight::isSoundServerProblem);
    };
    while (standing()) {
        QCoro::Task<bool> waiting = sleepFor(delay, model->m_lifetime);
        // A false answer from the sleep (its token cancelled) or a destroyed model ends the loop.
        if (!co_await std::move(waiting) || !model)
            co_return;
        QCoro::Task<LaunchPreflight::SoundServer> asking = LaunchPreflight::probeSoundServer(soundServerRecheckLimit);
        const LaunchPreflight::SoundServer answer = co_await std::move(asking);
        if (!model)
            co_return;
        model->revisePreflightProblems(LaunchPreflight::withSoundServer(model->m_preflightProblems, answer));
        delay = std::min(delay * 2, soundServerRecheckLongestDelay);
    }
}

bool AppModel::isPaused() const
{
    const Recorder::State &state = recorder().state();
    // Paused only while capturing and holding a recording that says so.
    return state.is(Recorder::State::Case::capturing) && state.recording() && state.recording()->isPaused();
}

QList<CaptureIssue> AppModel::visitFailures() const
{
    const Recorder::State &state = recorder().state();
    if (!state.is(Recorder::State::Case::capturing) || !state.recording())
        return {};
    // Only failures logged since the current recording started count.
    return CaptureIssue::failedSince(issueLog().entries(), state.recording()->startedAt.toQDateTime());
}

void AppModel::observeDerivedValues()
{
    // Every recorder state change emits isPausedChanged, even when the value stays the same.
    connect(&recorder(), &Recorder::stateChanged, this, &AppModel::isPausedChanged);
    connect(&audit(), &StrandedAudioAudit::strandedChanged, this, &AppModel::attentionCountChanged);
    connect(&issueLog(), &IssueLog::digestChanged, this, &AppModel::attentionCountChanged);
    // Issues about another clinician's visits are theirs alone: shown again once they sign in.
    const auto showIssuesOfSignedIn = [this] {
        std::optional<QString> account;
        if (session().isSignedIn()) {
            // A sign-in whose account is not known is shown only what concerns no account.
            const std::optional<QString> name = session().accountName();
            // Signed out gives nullopt; signed in with no known name gives an empty string;
            // otherwise the name's hash.
            account = name ? Recording::accountHash(*name) : QString();
        }
        issueLog().setSignedInAccount(std::move(account));
    };
    connect(&session(), &SessionModel::isSignedInChanged, this, showIssuesOfSignedIn);
    connect(&session(), &SessionModel::accountNameChanged, this, showIssuesOfSignedIn);
    // Runs once now, so the log's filter matches the session before any change signal arrives.
    showIssuesOfSignedIn();
    // A sign-out at risk is over once it is on disk or carried out, whoever is signed in next.
    connect(&session(), &SessionModel::isSignOutAtRiskChanged, this, [this] {
        if (!session().isSignOutAtRisk())
            issueLog().withdraw(SignOutKeeper::isAtRiskIssue);
    });
    // What went wrong with the last visit is said to whoever recorded it, not to the next clinician.
    connect(&session(), &SessionModel::accountNameChanged, this, [this] {
        // A change of account during a visit keeps the fault; only when idle are the delivery
        // watch, the pending text and the fault cleared.
        if (!recorder().state().is(Recorder::State::Case::idle))
            return;
        QObject::disconnect(m_deliveryWatch);
        m_faultUntilDelivered.reset();
        setCaptureFault(std::nullopt);
    });
}

void AppModel::wireCallCoordinator()
{
    CallCoordinator &coordinator = calls();
    coordinator.setRecorder(&recorder());
    QPointer<AppModel> weak(this);
    // Every callback holds the model weakly: once it is gone they answer false or start nothing.
    coordinator.setIsSignedIn([weak] { return weak && weak->session().isSignedIn(); });
    coordinator.setStartVisit([weak] { return startVisitOf(weak); });
    coordinator.setEndRecording([weak] { return stopVisitOf(weak); });
    QPointer<CallCoordinator> target = &coordinator;
    // The notifier's responses reach the coordinator only while it still exists.
    m_services->notifier->setOnResponse([target](CallPrompt::Kind kind, CallPromptNotifying::Response response) {
        if (target)
            target->handleNotificationResponse(kind, response);
    });
    // Monitoring starts only after the recorder and every callback are in place.
    coordinator.startMonitoring(std::make_shared<ProcessAudioMonitor>(issues()));
}

HeldReason AppModel::heldReason(const AccountStatus &account)
{
    // Decided from the account's effective summary alone.
    return velmora::heldReason(account.effectiveSummary());
}

} // namespace velmora
