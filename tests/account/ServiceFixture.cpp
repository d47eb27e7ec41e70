/*
 * Sets up the account tests' service objects against the service emulator. SetUp registers three
 * accounts, one of them needing a verification code. build creates the client, account status,
 * recent feed, delivery coordinator and session, each taking references to those made before it,
 * and TearDown resets them in reverse. addVisit writes a mixed audio file into the temporary
 * folder and saves a recording awaiting upload. GatedSleeper's waits end only in the order a test
 * releases them.
 */
#include "tests/account/ServiceFixture.h"

#include "Platform/MainThread.h"

#include "tests/support/Coro.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;

namespace velmora::test {

QCoro::Task<bool> GatedSleeper::hold(GatedSleeper *self, DeliveryCoordinator::Wait wait, CancellationToken token)
{
    self->waits.push_back(wait);
    // The wait's 1-based position: the first hold gets 1 and ends after one release(), the second
    // needs two.
    const std::size_t index = self->waits.size();
    // Polls every millisecond rather than blocking, and answers false as soon as sleepFor does.
    while (self->released < index) {
        if (!co_await sleepFor(1ms, token))
            co_return false;
    }
    co_return true;
}

ServiceFixture::ServiceFixture()
    : store(std::make_unique<RecordingStore>(folder.path(), issues))
    , network(std::make_unique<NetworkMonitor>([]() -> QNetworkInformation * { return nullptr; }))
{
}

void ServiceFixture::SetUp()
{
    ASSERT_TRUE(emulator.isListening()) << emulator.errorString().toStdString();
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(settings.isValid());
    for (const char *email : { clinician, colleague })
        emulator.addAccount({ QString::fromLatin1(email), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
    emulator.addAccount({ QString::fromLatin1(coded), {}, QString::fromLatin1(password),
        QString::fromLatin1(verificationCode), emulator::ServiceEmulator::defaultProfile() });
}

void ServiceFixture::build(DeliveryCoordinator::Options options)
{
    VelmoraAPI::Options apiOptions;
    apiOptions.base = QUrl(emulator.apiBaseURL());
    // Far above what a loaded machine takes: none of these tests is about a time-out.
    apiOptions.session = { 60s, 120s, false };
    apiOptions.uploadSession = { 60s, 600s, false };
    apiOptions.removalRetry = 50ms;
    apiOptions.signOutRecordFile = settingsFile();
    apiOptions.signOutRecordSecondFile = secondRecordFile();
    api = std::make_unique<VelmoraAPI>(
        tokens, &issues,
        [this] {
            // Counted at once, before the notice reaches the session on a later turn.
            ++sessionExpiredCalls;
            // As the application wires it: a later turn of the GUI thread tells the session.
            QPointer<SessionModel> target = session.get();
            postToMainThread([target] {
                if (target)
                    target->serverSignedOut();
            });
        },
        apiOptions);
    overrides = std::make_unique<DeveloperOverrides>();
    account = std::make_unique<AccountStatus>(*api, *overrides);
    VelmoraAPI *client = api.get();
    recent = std::make_unique<RecentFeed>(
        *api, *store, issues, [this] { return account->heldReason(); }, [client] { return client->accountName(); });
    delivery = std::make_unique<DeliveryCoordinator>(
        *store, *api, issues, *network, [client] { return client->accountName(); }, std::move(options));
    session = std::make_unique<SessionModel>(*api, calls, *account, *recent, *delivery);
    session->setUnansweredRetry(50ms);
}

void ServiceFixture::TearDown()
{
    // The session holds references to delivery, recent, account and api, so it must go first; each
    // later reset likewise drops an object before those it refers to.
    session.reset();
    delivery.reset();
    recent.reset();
    account.reset();
    overrides.reset();
    api.reset();
}

void ServiceFixture::signIn(const char *email)
{
    runSync(session->signIn(QString::fromLatin1(email), QString::fromLatin1(password)));
    ASSERT_TRUE(session->isSignedIn()) << session->signInError().value_or(QString()).toStdString();
}

Recording ServiceFixture::addVisit(std::optional<QString> accountName, const QString &label)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    const Date now = Date::now();
    // visitCount is still the earlier count here: the first visit starts 600 s ago, the second 590
    // s ago, giving distinct, ordered start times.
    recording.startedAt = now.addingSeconds(-600 + 10 * visitCount);
    recording.endedAt = recording.startedAt.addingSeconds(60);
    recording.label = label.isEmpty() ? std::nullopt : std::optional(label);
    recording.state = Recording::State::awaitingUpload();
    recording.startMode = CaptureMode::visit;
    if (accountName)
        recording.account = Recording::accountHash(*accountName);

    const QString path = QDir(folder.path()).filePath(QStringLiteral("mac-visit-%1.wav").arg(++visitCount));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // 48 KiB filled with the visit's number, so each file's bytes differ from the others'.
    file.write(QByteArray(48 * 1024, char(visitCount)));
    file.close();

    MixResult mix;
    mix.url = QUrl::fromLocalFile(path);
    // 16000 frames a second for 60 seconds, 960000, matching the 60-second duration.
    mix.frames = 16000 * 60;
    mix.duration = 60.0;
    mix.contributed = { SourceKind::systemAudio, SourceKind::microphone };
    recording.mixed = mix;
    CaptureQuality quality;
    quality.visitDuration = 60.0;
    quality.mixedDuration = 60.0;
    quality.droppedSamples = { { SourceKind::systemAudio, 0 }, { SourceKind::microphone, 0 } };
    quality.sleptSeconds = 0.0;
    recording.quality = quality;
    store->upsert(recording);
    return recording;
}

std::vector<CaptureIssue> ServiceFixture::takeIssues()
{
    std::vector<CaptureIssue> taken;
    // Drains only what is already queued; stops at the first empty receive.
    while (auto issue = reported.tryReceive())
        taken.push_back(*issue);
    return taken;
}

bool ServiceFixture::stored(const QUuid &id) const
{
    // A linear scan of every stored recording; answers false for an empty store.
    for (const Recording &recording : store->all()) {
        if (recording.id == id)
            return true;
    }
    return false;
}

} // namespace velmora::test
