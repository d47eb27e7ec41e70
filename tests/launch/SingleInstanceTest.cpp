/*
 * Checks that only one instance runs at a time. Helper child processes get XDG_RUNTIME_DIR pointed
 * at a temporary folder, so their lock file lands there; a winner prints "primary lock=1" and a
 * running instance prints "activated" when a later start hands over to it. In-process cases build
 * two SingleInstance objects on the session bus to show that a held lock, or the bus name alone
 * when no lock can be made, keeps a second one from becoming primary.
 */
#include "Platform/SingleInstance.h"

#include "support/Services.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace velmora {
namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVICES();
        ASSERT_TRUE(m_runtime.isValid());
    }

    // Kills any child still running so a failed test doesn't leave an instance holding the bus
    // name for the next test.
    void TearDown() override
    {
        for (auto &child : m_children) {
            if (child->state() != QProcess::NotRunning) {
                child->kill();
                child->waitForFinished(5000);
            }
        }
    }

    // The child is owned by m_children and the returned pointer stays valid until the fixture is
    // destroyed; stdout is kept apart from stderr so stray error text can't be taken for a status
    // line.
    QProcess *start()
    {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::SeparateChannels);
        child->setReadChannel(QProcess::StandardOutput);
        child->start(QStringLiteral(VELMORA_INSTANCE_CHILD), {});
        child->waitForStarted(5000);
        m_children.push_back(std::move(child));
        return m_children.back().get();
    }

    // Reads whole lines until one matches after trimming, giving up after 10 s or once the child
    // has exited; buffered lines are checked before the exit test, so a line printed just before
    // exiting is still found.
    static bool waitForLine(QProcess *child, const QByteArray &line)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            while (child->canReadLine()) {
                if (child->readLine().trimmed() == line)
                    return true;
            }
            if (child->state() == QProcess::NotRunning)
                return false;
            child->waitForReadyRead(100);
        }
        return false;
    }

    // The later start must exit normally with code 0 within 15 s, while the running instance
    // prints activated and keeps running.
    static void expectActivatesAndExitsZero(QProcess *second, QProcess *running)
    {
        ASSERT_TRUE(second->waitForFinished(15000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_TRUE(waitForLine(running, "activated"));
        EXPECT_EQ(running->state(), QProcess::Running);
    }

    QString lockPath() const { return QDir(m_runtime.path()).filePath(SingleInstance::lockFileName); }

    QTemporaryDir m_runtime;
    std::vector<std::unique_ptr<QProcess>> m_children;
};

TEST_F(SingleInstanceTest, ASecondStartActivatesTheRunningInstanceAndExitsZero)
{
    QProcess *first = start();
    ASSERT_TRUE(waitForLine(first, "primary lock=1"));
    EXPECT_TRUE(QFileInfo::exists(lockPath()));

    expectActivatesAndExitsZero(start(), first);
    // A third start is handled the same way: the running instance keeps answering.
    expectActivatesAndExitsZero(start(), first);
}

TEST_F(SingleInstanceTest, ALockLeftByAKilledInstanceIsTakenOver)
{
    QProcess *killed = start();
    ASSERT_TRUE(waitForLine(killed, "primary lock=1"));
    killed->kill();
    ASSERT_TRUE(killed->waitForFinished(5000));
    ASSERT_EQ(killed->exitStatus(), QProcess::CrashExit);
    // The next start must still win, so a leftover lock file alone does not keep a new instance
    // out.
    ASSERT_TRUE(QFileInfo::exists(lockPath())) << "SIGKILL leaves the lock file behind";

    QProcess *next = start();
    ASSERT_TRUE(waitForLine(next, "primary lock=1"));
    expectActivatesAndExitsZero(start(), next);
}

TEST_F(SingleInstanceTest, ALockHeldInThisProcessKeepsASecondObjectOut)
{
    // Both objects share one process and one bus connection, so the lock must also refuse a second
    // holder inside the same process.
    SingleInstance first(QDBusConnection::sessionBus(), m_runtime.path());
    ASSERT_TRUE(first.tryBecomePrimary());
    EXPECT_TRUE(first.holdsLock());
    EXPECT_TRUE(first.ownsBusName());
    SingleInstance second(QDBusConnection::sessionBus(), m_runtime.path());
    EXPECT_FALSE(second.tryBecomePrimary());
    EXPECT_FALSE(second.holdsLock());
}

TEST_F(SingleInstanceTest, WithoutAWritableLockTheBusNameKeepsASecondStartOut)
{
    // A regular file where the runtime folder should be: no lock can be made there.
    const QString notAFolder = m_runtime.filePath(QStringLiteral("not-a-folder"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // With the runtime path naming a regular file no lock can be created; tryBecomePrimary still
    // succeeds through the bus name alone while holdsLock stays false.
    SingleInstance first(QDBusConnection::sessionBus(), notAFolder);
    ASSERT_TRUE(first.tryBecomePrimary());
    EXPECT_FALSE(first.holdsLock()) << "nothing shared may be cleaned up without the lock";
    EXPECT_TRUE(first.ownsBusName());
    SingleInstance second(QDBusConnection::sessionBus(), notAFolder);
    EXPECT_FALSE(second.tryBecomePrimary());
}

} // namespace
} // namespace velmora
