/*
 * Tests the launch preflight checks with GoogleTest by feeding each check hand-built inputs and
 * comparing the problems it returns by case, key, summary and remedy text. Most tests start from
 * goodFacts and change one entry, so only the change under test can produce a problem. LogCapture
 * swaps in a Qt message handler so tests can check what LaunchPreflight::log writes and at which
 * level. The sound server probe tests point PULSE_SERVER at a missing or silent socket and restore
 * the variable afterwards. The last test runs the whole preflight on this test program.
 */
#include "VelmoraCaptureCore/app/LaunchPreflight.h"

#include "Platform/BundleInfo.h"
#include "support/Coro.h"
#include "support/Services.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace velmora {

// Lets GoogleTest show a Problem in failure messages as its case number, key and summary. It sits
// in the velmora namespace so argument-dependent lookup finds it for the Problem type.
void PrintTo(const LaunchPreflight::Problem &problem, std::ostream *os)
{
    *os << "Problem(" << int(problem.code.kind) << ", " << problem.code.key.toStdString() << ", "
        << problem.summary.toStdString() << ")";
}

namespace {

using Case = LaunchPreflight::ProblemCode::Case;
using Problem = LaunchPreflight::Problem;
using Facts = LaunchPreflight::Facts;

// Keeps only each problem's case kind, in order, so one EXPECT_EQ checks both which checks failed
// and their order. Keys and texts are checked separately.
std::vector<Case> cases(const QList<Problem> &problems)
{
    std::vector<Case> result;
    for (const Problem &problem : problems)
        result.push_back(problem.code.kind);
    return result;
}

// Reads a file from the folder given by the VELMORA_LAUNCH_FIXTURES macro. A file that won't open
// records a failure naming it and yields empty bytes, so the test goes on with empty input.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VELMORA_LAUNCH_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Facts that produce no problem: both usage texts are non-empty, the agent flag is the boolean
// true, and both update entries are empty. The executable lies under /usr and the sound server
// answers with a monitor. flatpakInfo keeps its default.
Facts goodFacts()
{
    Facts facts;
    facts.info = {
        { LaunchPreflight::audioCaptureUsageKey, QStringLiteral("Records the other side.") },
        { LaunchPreflight::microphoneUsageKey, QStringLiteral("Records you.") },
        { LaunchPreflight::agentKey, true },
        { BundleInfo::updateFeedURLKey, QString() },
        { BundleInfo::updatePublicKeyKey, QString() },
    };
    facts.executablePath = QStringLiteral("/usr/bin/VelmoraCapture");
    facts.homePath = QStringLiteral("/home/ana");
    // The pair is answered then defaultOutputHasMonitor, as the probe tests read them; { true,
    // false } is the no-monitor case in the sound server test.
    facts.soundServer = { true, true };
    return facts;
}

// One captured message. The category is converted from the context's Latin-1 name so lines() can
// compare it with a QString.
struct LogLine
{
    QtMsgType type;
    QString category;
    QString message;
};

// Installs capture as Qt's message handler for its lifetime. The state is static because a Qt
// message handler is a plain function pointer with no object to hold it. Nothing here clears
// s_lines, so lines from earlier captures in the same process stay visible.
class LogCapture
{
public:
    // The previous handler is kept so the destructor can reinstate it. capture does not forward to
    // it, so messages are swallowed while a capture exists.
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::capture); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    std::vector<LogLine> lines(const QString &category) const
    {
        // The same lock as capture, because Qt may call the handler from whatever thread logs.
        std::lock_guard guard(s_lock);
        std::vector<LogLine> result;
        for (const LogLine &line : s_lines) {
            if (line.category == category)
                result.push_back(line);
        }
        return result;
    }

private:
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard guard(s_lock);
        s_lines.push_back({ type, QString::fromLatin1(context.category), message });
    }
    static inline std::mutex s_lock;
    static inline std::vector<LogLine> s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Must match the category LaunchPreflight::log writes to exactly; lines() filters by plain string
// equality.
const QString preflightCategory = QStringLiteral("co.velmora.VelmoraCapture.LaunchPreflight");

// Also covers logging: an empty problem list must produce no log line at all.
TEST(LaunchPreflightTest, AGoodBuildInstalledUnderUsrFindsNothingAndLogsNothing)
{
    LogCapture log;
    const QList<Problem> found = LaunchPreflight::problems(goodFacts());
    EXPECT_TRUE(found.isEmpty());
    LaunchPreflight::log(found);
    EXPECT_TRUE(log.lines(preflightCategory).empty());
}

// Each row starts from good facts, overwrites entries with changes, and drops the removed ones. It
// then expects exactly the listed cases in order: the audio capture usage key before the
// microphone one, and both before the agent flag. Only the boolean true passes as the agent flag;
// the text "YES", false and an absent entry each give dockIconVisible. A usage value that is not
// text, such as 7, counts as missing.
TEST(LaunchPreflightTest, BundleEntriesAreCheckedInOrderAndOnlyTheirExactFormPasses)
{
    struct Row
    {
        const char *name;
        QVariantMap changes;
        QStringList removed;
        std::vector<Case> expected;
        QStringList keys;
    };
    const std::vector<Row> rows {
        { "both usage texts missing", {},
            { LaunchPreflight::audioCaptureUsageKey, LaunchPreflight::microphoneUsageKey },
            { Case::missingUsageDescription, Case::missingUsageDescription },
            { LaunchPreflight::audioCaptureUsageKey, LaunchPreflight::microphoneUsageKey } },
        { "an empty usage text", { { LaunchPreflight::microphoneUsageKey, QString() } }, {},
            { Case::missingUsageDescription }, { LaunchPreflight::microphoneUsageKey } },
        { "a usage text that is not text", { { LaunchPreflight::audioCaptureUsageKey, 7 } }, {},
            { Case::missingUsageDescription }, { LaunchPreflight::audioCaptureUsageKey } },
        { "the agent flag as text", { { LaunchPreflight::agentKey, QStringLiteral("YES") } }, {},
            { Case::dockIconVisible }, {} },
        { "the agent flag false", { { LaunchPreflight::agentKey, false } }, {}, { Case::dockIconVisible }, {} },
        { "the agent flag absent", {}, { LaunchPreflight::agentKey }, { Case::dockIconVisible }, {} },
        { "everything missing", {},
            { LaunchPreflight::audioCaptureUsageKey, LaunchPreflight::microphoneUsageKey, LaunchPreflight::agentKey },
            { Case::missingUsageDescription, Case::missingUsageDescription, Case::dockIconVisible },
            { LaunchPreflight::audioCaptureUsageKey, LaunchPreflight::microphoneUsageKey } },
    };
    for (const Row &row : rows) {
        Facts facts = goodFacts();
        for (auto it = row.changes.begin(); it != row.changes.end(); ++it)
            facts.info.insert(it.key(), it.value());
        for (const QString &key : row.removed)
            facts.info.remove(key);
        const QList<Problem> found = LaunchPreflight::problems(facts);
        EXPECT_EQ(cases(found), row.expected) << row.name;
        // Bounded by both sizes so a row that found fewer problems than expected never indexes
        // past the end; the mismatch is already reported above. Only usage problems carry keys,
        // and they come first.
        for (qsizetype i = 0; i < row.keys.size() && i < found.size(); ++i) {
            EXPECT_EQ(found[i].code.key, row.keys[i]) << row.name;
            // The entry is named in words; the key's own name would mean nothing to the reader.
            const QString entry = row.keys[i] == LaunchPreflight::microphoneUsageKey
                ? QStringLiteral("The microphone's usage description")
                : QStringLiteral("The system audio's usage description");
            // The remedy names the entry in words and must not contain the raw key.
            EXPECT_TRUE(found[i].remedy.startsWith(entry + QStringLiteral(" is missing"))) << row.name;
            EXPECT_FALSE(found[i].remedy.contains(row.keys[i])) << row.name;
            EXPECT_EQ(found[i].summary, QStringLiteral("This build can't ask for permission to record audio."));
        }
        // No bundle entry problem is marked as fixable by the provider.
        for (const Problem &problem : found)
            EXPECT_FALSE(problem.isProviderFixable) << row.name;
    }
}

// nullopt means the entry is absent. Both absent or both empty pass; exactly one non-empty gives
// missingUpdateKeys, whose remedy starts with the missing entry's key. The placeholder key counts
// as present for this both-or-neither rule and adds placeholderUpdateKey after it. The placeholder
// match is case-sensitive, so the lowercased placeholder passes as an ordinary key.
TEST(LaunchPreflightTest, UpdateEntriesAreBothOrNeither)
{
    const QString feed = QStringLiteral("https://updates.velmora.example/feed.json");
    const QString key = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    const QString placeholder = BundleInfo::updatePublicKeyPlaceholder;
    struct Row
    {
        const char *name;
        std::optional<QString> feed;
        std::optional<QString> key;
        std::vector<Case> expected;
        QString missingNamed; // the entry the first problem's remedy starts with
    };
    const std::vector<Row> rows {
        { "neither entry (the system's packages update it)", std::nullopt, std::nullopt, {}, {} },
        { "both empty", QString(), QString(), {}, {} },
        { "both set", feed, key, {}, {} },
        { "no key", feed, QString(), { Case::missingUpdateKeys }, BundleInfo::updatePublicKeyKey },
        { "no feed", std::nullopt, key, { Case::missingUpdateKeys }, BundleInfo::updateFeedURLKey },
        { "empty feed and the placeholder", QString(), placeholder,
            { Case::missingUpdateKeys, Case::placeholderUpdateKey }, BundleInfo::updateFeedURLKey },
        { "the placeholder alone", feed, placeholder, { Case::placeholderUpdateKey }, {} },
        { "the placeholder in other case is just a key", feed, placeholder.toLower(), {}, {} },
    };
    for (const Row &row : rows) {
        const QList<Problem> found = LaunchPreflight::updateKeyProblems(row.feed, row.key);
        EXPECT_EQ(cases(found), row.expected) << row.name;
        for (const Problem &problem : found)
            EXPECT_EQ(problem.summary, QStringLiteral("This build can't receive updates.")) << row.name;
        // Only the first problem's remedy is checked, and only for rows that name a missing entry.
        if (!row.missingNamed.isEmpty() && !found.isEmpty()) {
            EXPECT_TRUE(found[0].remedy.startsWith(row.missingNamed + QStringLiteral(" missing from")))
                << row.name << ": " << found[0].remedy.toStdString();
        }
    }

    // Through the bundle information: an entry that is not text counts as missing.
    Facts facts = goodFacts();
    // A QUrl is not text, so the feed counts as missing while the key is set. The only problem is
    // then missingUpdateKeys.
    facts.info.insert(BundleInfo::updateFeedURLKey, QUrl(feed));
    facts.info.insert(BundleInfo::updatePublicKeyKey, key);
    EXPECT_EQ(cases(LaunchPreflight::problems(facts)), std::vector<Case> { Case::missingUpdateKeys });
}

// The path is normalised before it is judged, so /tmp/../usr/bin passes and .local/../Downloads
// fails. It passes at any depth under /usr, /opt or the given home's .local. Matching is by whole
// path component and is case-sensitive, so "/opt Old", "/optional" and "/Usr" fail. "/opt" itself
// fails, and so does another home's .local.
TEST(LaunchPreflightTest, InstallLocationIsJudgedByTheStandardisedPath)
{
    const QString home = QStringLiteral("/home/ana");
    struct Row
    {
        QString path;
        bool inside;
    };
    const std::vector<Row> rows {
        { QStringLiteral("/usr/bin/VelmoraCapture"), true },
        { QStringLiteral("/usr/local/bin/VelmoraCapture"), true },
        { QStringLiteral("/opt/velmora/bin/VelmoraCapture"), true },
        { QStringLiteral("/home/ana/.local/bin/VelmoraCapture"), true },
        { QStringLiteral("/home/ana/.local/share/velmora/deep/VelmoraCapture"), true },
        { QStringLiteral("/tmp/../usr/bin/VelmoraCapture"), true },
        { QStringLiteral("/home/ana/Downloads/VelmoraCapture"), false },
        { QStringLiteral("/home/ana/.local/../Downloads/VelmoraCapture"), false },
        { QStringLiteral("/opt Old/VelmoraCapture"), false },
        { QStringLiteral("/optional/VelmoraCapture"), false },
        { QStringLiteral("/Usr/bin/VelmoraCapture"), false },
        { QStringLiteral("/home/bo/.local/bin/VelmoraCapture"), false },
        { QStringLiteral("/opt"), false },
    };
    for (const Row &row : rows) {
        const QList<Problem> found = LaunchPreflight::installLocationProblems(row.path, home);
        EXPECT_EQ(found.isEmpty(), row.inside) << row.path.toStdString();
        if (!found.isEmpty()) {
            EXPECT_EQ(found[0].code.kind, Case::outsideApplications);
            // Unlike the bundle problems, an install location problem is fixable by the provider.
            EXPECT_TRUE(found[0].isProviderFixable);
            EXPECT_EQ(found[0].summary,
                QStringLiteral("Velmora Capture isn't installed, so updates might not reach this copy."));
        }
    }
    // A home given with a trailing slash.
    EXPECT_TRUE(LaunchPreflight::installLocationProblems(
        QStringLiteral("/home/ana/.local/bin/VelmoraCapture"), QStringLiteral("/home/ana/"))
                    .isEmpty());
}

// Here the executable sits in Downloads. outsideApplications appears only when at least one update
// entry is non-empty; with both empty or both absent nothing is found. When reported, it follows
// missingUpdateKeys.
TEST(LaunchPreflightTest, OnlyABuildThatUpdatesFromAFeedMindsWhereItRunsFrom)
{
    const QString feed = QStringLiteral("https://updates.velmora.example/feed.json");
    const QString key = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    struct Row
    {
        const char *name;
        QVariant feed;
        QVariant key;
        std::vector<Case> expected;
    };
    // A copy started from the build folder or an unpacked archive.
    const std::vector<Row> rows {
        { "the system's packages update it", QString(), QString(), {} },
        { "entries absent altogether", QVariant(), QVariant(), {} },
        { "a feed and a key", feed, key, { Case::outsideApplications } },
        { "a feed without its key", feed, QString(), { Case::missingUpdateKeys, Case::outsideApplications } },
        { "a key without its feed", QString(), key, { Case::missingUpdateKeys, Case::outsideApplications } },
    };
    for (const Row &row : rows) {
        Facts facts = goodFacts();
        facts.executablePath = QStringLiteral("/home/ana/Downloads/velmora/bin/VelmoraCapture");
        facts.info.remove(BundleInfo::updateFeedURLKey);
        facts.info.remove(BundleInfo::updatePublicKeyKey);
        // An invalid QVariant leaves the entry out altogether, which is different from inserting
        // an empty string.
        if (row.feed.isValid())
            facts.info.insert(BundleInfo::updateFeedURLKey, row.feed);
        if (row.key.isValid())
            facts.info.insert(BundleInfo::updatePublicKeyKey, row.key);
        EXPECT_EQ(cases(LaunchPreflight::problems(facts)), row.expected) << row.name;
    }
}

// nullopt stands for running outside a sandbox and always passes. Otherwise pulseaudio must be
// granted in the sockets entry of the right group. A negated "!pulseaudio", a sockets line in
// another group, or empty bytes from an unreadable file each give missingAudioInputEntitlement.
TEST(LaunchPreflightTest, InsideAFlatpakTheSoundServerSocketMustBeGranted)
{
    const QByteArray granted = fixture("flatpak-info");
    QByteArray withheld = granted;
    // These byte replacements rely on the fixture containing these exact texts; without them the
    // copy would stay identical to granted.
    withheld.replace("sockets=x11;wayland;pulseaudio;session-bus;", "sockets=x11;wayland;session-bus;");
    QByteArray negated = granted;
    negated.replace("pulseaudio;", "!pulseaudio;");
    QByteArray elsewhere = withheld;
    // Puts a sockets line granting pulseaudio where a line of another group was, while the
    // original sockets line stays withheld.
    elsewhere.replace("org.kde.StatusNotifierWatcher=talk", "sockets=pulseaudio");
    struct Row
    {
        const char *name;
        std::optional<QByteArray> info;
        bool passes;
    };
    const std::vector<Row> rows {
        { "not in a sandbox", std::nullopt, true },
        { "socket granted", granted, true },
        { "socket withheld", withheld, false },
        { "socket negated", negated, false },
        { "the word in another group only", elsewhere, false },
        { "an unreadable info file", QByteArray(), false },
    };
    for (const Row &row : rows) {
        const QList<Problem> found = LaunchPreflight::audioInputProblems(row.info);
        EXPECT_EQ(found.isEmpty(), row.passes) << row.name;
        if (!found.isEmpty()) {
            EXPECT_EQ(found[0].code.kind, Case::missingAudioInputEntitlement);
            EXPECT_EQ(found[0].summary, QStringLiteral("This build can't record your voice."));
            EXPECT_FALSE(found[0].isProviderFixable);
        }
    }
}

// Faults of every kind at once fix the order: usage, agent, sandbox audio, then both update
// problems. Next come location and sound server. The placeholder key makes the update entries
// non-empty, so the Downloads path adds outsideApplications. { true, false } adds systemTooOld for
// a missing monitor.
TEST(LaunchPreflightTest, ProblemsComeInCheckOrderAndAreLoggedAtTheirLevel)
{
    LogCapture log;
    Facts facts = goodFacts();
    facts.info.remove(LaunchPreflight::microphoneUsageKey);
    facts.info.insert(LaunchPreflight::agentKey, false);
    facts.flatpakInfo = QByteArray("[Context]\nsockets=x11;\n");
    facts.info.insert(BundleInfo::updatePublicKeyKey, BundleInfo::updatePublicKeyPlaceholder);
    facts.executablePath = QStringLiteral("/home/ana/Downloads/VelmoraCapture");
    facts.soundServer = { true, false };
    const QList<Problem> found = LaunchPreflight::problems(facts);
    const std::vector<Case> expected { Case::missingUsageDescription, Case::dockIconVisible,
        Case::missingAudioInputEntitlement, Case::missingUpdateKeys, Case::placeholderUpdateKey,
        Case::outsideApplications, Case::systemTooOld };
    ASSERT_EQ(cases(found), expected);
    EXPECT_EQ(found.last().summary, QStringLiteral("This computer can't record the other participant."));

    LaunchPreflight::log(found);
    const auto lines = log.lines(preflightCategory);
    // log writes exactly one line per problem, in order, as "Preflight: " plus summary, " — " and
    // remedy. Provider-fixable problems are logged at info level, all others as critical.
    ASSERT_EQ(lines.size(), found.size());
    for (qsizetype i = 0; i < found.size(); ++i) {
        EXPECT_EQ(lines[i].message,
            QStringLiteral("Preflight: ") + found[i].summary + QStringLiteral(" — ") + found[i].remedy);
        EXPECT_EQ(lines[i].type, found[i].isProviderFixable ? QtInfoMsg : QtCriticalMsg);
    }
}

// Equality and qHash use the case plus the key for missingUsageDescription. The key is ignored for
// a case without one, such as dockIconVisible, and equal codes hash alike.
TEST(LaunchPreflightTest, CodesCompareByCaseAndTheMissingKey)
{
    using Code = LaunchPreflight::ProblemCode;
    const Code audio { Case::missingUsageDescription, LaunchPreflight::audioCaptureUsageKey };
    const Code microphone { Case::missingUsageDescription, LaunchPreflight::microphoneUsageKey };
    EXPECT_FALSE(audio == microphone);
    EXPECT_EQ(audio, (Code { Case::missingUsageDescription, LaunchPreflight::audioCaptureUsageKey }));
    EXPECT_EQ(qHash(audio), qHash(Code { Case::missingUsageDescription, LaunchPreflight::audioCaptureUsageKey }));
    // A key on a case without one is not part of its identity.
    EXPECT_EQ((Code { Case::dockIconVisible, QStringLiteral("x") }), (Code { Case::dockIconVisible, {} }));
    EXPECT_EQ(qHash(Code { Case::dockIconVisible, QStringLiteral("x") }), qHash(Code { Case::dockIconVisible, {} }));
}

// { true, true } finds nothing. Not answering or having no monitor each give a single systemTooOld
// problem with the same summary but a different remedy. The remedies are compared as UTF-8 text.
TEST(LaunchPreflightTest, TheSoundServerMustAnswerWithAMonitorOnTheDefaultOutput)
{
    EXPECT_TRUE(LaunchPreflight::soundServerProblems({ true, true }).isEmpty());
    // Each says what to do in the clinician's words.
    const std::pair<LaunchPreflight::SoundServer, const char *> cases[] = {
        { { false, false },
            "Velmora can't reach this computer's sound system. Log out and back in; if that doesn't help, whoever "
            "looks after this computer can check that PulseAudio or PipeWire is running." },
        { { true, false },
            "Velmora records the other participant from what this computer plays, and it can't record from the "
            "sound output chosen now. In Sound settings, choose the speakers or headset you use for calls." },
    };
    for (const auto &[server, remedy] : cases) {
        const QList<Problem> found = LaunchPreflight::soundServerProblems(server);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].code.kind, Case::systemTooOld);
        EXPECT_EQ(found[0].summary, QStringLiteral("This computer can't record the other participant."));
        EXPECT_EQ(found[0].remedy, QString::fromUtf8(remedy));
    }
}

// Saves PULSE_SERVER before each test and restores it afterwards. qgetenv returns a null array for
// an unset variable, so isNull tells "unset" apart from "set to empty".
class SoundServerProbeTest : public ::testing::Test
{
protected:
    void SetUp() override { m_saved = qgetenv("PULSE_SERVER"); }
    void TearDown() override
    {
        if (m_saved.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", m_saved);
    }
    QByteArray m_saved;
};

TEST_F(SoundServerProbeTest, TheTestServerAnswersWithAMonitor)
{
    VELMORA_REQUIRE_SERVICES();
    // runSync drives the probe coroutine to completion and returns its SoundServer result.
    const auto server = test::runSync(LaunchPreflight::probeSoundServer());
    EXPECT_TRUE(server.answered);
    EXPECT_TRUE(server.defaultOutputHasMonitor);
}

TEST_F(SoundServerProbeTest, NoServerCountsAsNotAnswering)
{
    QTemporaryDir folder;
    // The socket path lies in a fresh empty folder, so nothing listens there and the probe must
    // report that no server answered.
    qputenv("PULSE_SERVER", ("unix:" + folder.filePath(QStringLiteral("nothing-here"))).toUtf8());
    const auto server = test::runSync(LaunchPreflight::probeSoundServer());
    EXPECT_FALSE(server.answered);
}

// The local server accepts connections but never writes, so only the 300 ms timeout can end the
// probe.
TEST_F(SoundServerProbeTest, AServerThatNeverSpeaksTimesOutWithoutHoldingTheCallersThread)
{
    QTemporaryDir folder;
    QLocalServer silent;
    const QString socket = folder.filePath(QStringLiteral("silent"));
    ASSERT_TRUE(silent.listen(socket));
    std::vector<QLocalSocket *> accepted;
    QObject::connect(
        &silent, &QLocalServer::newConnection, [&] { accepted.push_back(silent.nextPendingConnection()); });
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());

    bool tickedWhileProbing = false;
    bool probeDone = false;
    // A zero-delay timer fires only when the event loop runs. If the probe blocked the thread, the
    // timer could fire only after probeDone was set, leaving the flag false.
    QTimer::singleShot(0, [&] { tickedWhileProbing = !probeDone; });
    const auto server = test::runSync(LaunchPreflight::probeSoundServer(std::chrono::milliseconds(300)));
    probeDone = true;
    EXPECT_FALSE(server.answered);
    EXPECT_TRUE(tickedWhileProbing);
}

// Runs the full preflight on this test binary and expects no problems. The test is skipped inside
// a Flatpak sandbox, found by the info file's existence. It is also skipped when the build has
// update entries, since running from the build folder would then report outsideApplications.
TEST(LaunchPreflightRunTest, ThisTestProgramRunsFromTheBuildFolder)
{
    VELMORA_REQUIRE_SERVICES();
    if (QFile::exists(LaunchPreflight::flatpakInfoPath))
        GTEST_SKIP() << "running inside a Flatpak sandbox";
    const QList<Problem> found = test::runSync(LaunchPreflight::run());
    // The default build: bundle entries right, no update entries (so where it runs from does not
    // matter), a server with a monitor.
    const QVariantMap &info = BundleInfo::infoDictionary();
    if (!info.value(BundleInfo::updateFeedURLKey).toString().isEmpty()
        || !info.value(BundleInfo::updatePublicKeyKey).toString().isEmpty())
        GTEST_SKIP() << "a build configured with update entries";
    EXPECT_EQ(cases(found), std::vector<Case> {});
}

} // namespace
} // namespace velmora
