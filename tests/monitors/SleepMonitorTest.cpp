#include "Platform/SleepMonitor.h"

#include "support/Coro.h"
#include "support/FakeLogind.h"
#include "support/Services.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using velmora::SleepMonitor;
using velmora::test::FakeLogind;
using velmora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

/// Takes every PrepareForSleep signal that reaches this process's system-bus connection, whoever sent it.
/// Its match has no sender, so the bus routes the impostor's signals here too.
class SignalSpy : public QObject
{
    Q_OBJECT

public:
    SignalSpy()
    {
        QDBusConnection::systemBus().connect(QString(), SleepMonitor::loginPath, SleepMonitor::loginInterface,
            QStringLiteral("PrepareForSleep"), this, SLOT(take(QDBusMessage)));
    }
    ~SignalSpy() override
    {
        QDBusConnection::systemBus().disconnect(QString(), SleepMonitor::loginPath, SleepMonitor::loginInterface,
            QStringLiteral("PrepareForSleep"), this, SLOT(take(QDBusMessage)));
    }

    std::vector<QString> senders;

public slots:
    void take(const QDBusMessage &message) { senders.push_back(message.service()); }
};

class SleepMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override { VELMORA_REQUIRE_SERVICES(); }

    void setClock(double seconds)
    {
        now = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
    }

    /// Sends a command and waits until it has reached this process (the spy sees it).
    void deliver(FakeLogind &logind, const char *command)
    {
        const std::size_t before = spy.senders.size();
        logind.send(command);
        ASSERT_TRUE(waitUntil([&] { return spy.senders.size() > before; }));
    }

    void startWatching(FakeLogind &owner)
    {
        monitor.start([this](double seconds) { wakes.push_back(seconds); });
        ASSERT_TRUE(waitUntil([&] { return monitor.trustedSender() == owner.uniqueName(); }));
    }

    std::chrono::system_clock::time_point now;
    SleepMonitor monitor { QDBusConnection::systemBus(), [this] { return now; } };
    SignalSpy spy;
    std::vector<double> wakes;
};

} // namespace

TEST_F(SleepMonitorTest, ASleepAndWakeFromLogindReportTheSecondsAsleep)
{
    FakeLogind logind;
    ASSERT_FALSE(logind.uniqueName().isEmpty());
    monitor.start([](double) { ADD_FAILURE() << "replaced by the second start"; });
    startWatching(logind);

    setClock(1000.0);
    deliver(logind, "sleep");
    setClock(1042.5);
    deliver(logind, "wake");
    EXPECT_EQ(wakes, std::vector { 42.5 }) << "once, although started twice";

    // A wake without a sleep before it tells nothing; a second sleep notice does not move the start.
    deliver(logind, "wake");
    setClock(2000.0);
    deliver(logind, "sleep");
    setClock(2010.0);
    deliver(logind, "sleep");
    setClock(2030.0);
    deliver(logind, "wake");
    EXPECT_EQ(wakes, (std::vector { 42.5, 30.0 }));

    // The wall clock set back during the sleep.
    setClock(3000.0);
    deliver(logind, "sleep");
    setClock(2900.0);
    deliver(logind, "wake");
    EXPECT_EQ(wakes, (std::vector { 42.5, 30.0, 0.0 }));

    // Stopped between sleep and wake: nothing; a new start begins with no sleep recorded.
    deliver(logind, "sleep");
    monitor.stop();
    deliver(logind, "wake");
    startWatching(logind);
    deliver(logind, "wake");
    EXPECT_EQ(wakes.size(), 3u);
}

TEST_F(SleepMonitorTest, TheSameSignalFromAnotherConnectionIsIgnored)
{
    FakeLogind logind;
    FakeLogind impostor(FakeLogind::Role::impostor);
    ASSERT_FALSE(impostor.uniqueName().isEmpty());
    startWatching(logind);

    setClock(0.0);
    deliver(impostor, "sleep");
    setClock(100.0);
    deliver(logind, "sleep");
    setClock(110.0);
    deliver(impostor, "wake");
    EXPECT_TRUE(wakes.empty());
    setClock(130.0);
    deliver(logind, "wake");
    EXPECT_EQ(wakes, std::vector { 30.0 }) << "the sleep counts from the owner's notice, not the impostor's";
    EXPECT_EQ(spy.senders,
        (std::vector { impostor.uniqueName(), logind.uniqueName(), impostor.uniqueName(), logind.uniqueName() }))
        << "the impostor's signals did reach this connection";
}

TEST_F(SleepMonitorTest, ASignalThatDidNotComeFromTheOwnerIsIgnoredWhateverRoadItTook)
{
    FakeLogind logind;
    startWatching(logind);
    // Handed to the monitor directly, past the bus's routing and QtDBus's own filtering: the sender test of
    // the monitor itself is all that stands in the way.
    for (const bool sleeping : { true, false }) {
        QDBusMessage forged = QDBusMessage::createSignal(
            SleepMonitor::loginPath, SleepMonitor::loginInterface, QStringLiteral("PrepareForSleep"));
        forged << sleeping;
        ASSERT_TRUE(QMetaObject::invokeMethod(
            &monitor, "onPrepareForSleep", Qt::DirectConnection, Q_ARG(QDBusMessage, forged)));
        setClock(50.0);
    }
    deliver(logind, "wake");
    EXPECT_TRUE(wakes.empty()) << "no sleep was recorded";
}

TEST_F(SleepMonitorTest, ANewOwnerOfTheNameIsFollowedAndTheOldOneForgotten)
{
    auto first = std::make_unique<FakeLogind>();
    startWatching(*first);
    first->quit();
    ASSERT_TRUE(waitUntil([&] { return monitor.trustedSender().isEmpty(); }));

    FakeLogind second;
    ASSERT_TRUE(waitUntil([&] { return monitor.trustedSender() == second.uniqueName(); }));
    setClock(10.0);
    deliver(second, "sleep");
    setClock(15.0);
    deliver(second, "wake");
    EXPECT_EQ(wakes, std::vector { 5.0 });
}

TEST(SleepMonitorWithoutLogind, NobodyIsTrustedAndNothingIsReported)
{
    VELMORA_REQUIRE_SERVICES();
    std::vector<double> wakes;
    SleepMonitor monitor;
    monitor.start([&](double seconds) { wakes.push_back(seconds); });
    FakeLogind impostor(FakeLogind::Role::impostor);
    impostor.send("sleep");
    impostor.send("wake");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_TRUE(monitor.trustedSender().isEmpty());
    EXPECT_TRUE(wakes.empty());
}

#include "SleepMonitorTest.moc"
