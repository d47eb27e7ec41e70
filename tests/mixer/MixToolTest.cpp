/*
 * Runs the built mix tool as its own process, compiled only when VELMORA_MIX_TOOL names it. It
 * checks that a failed mix ends the tool normally with status 1, with its error text on standard
 * error and no output file. XDG_DATA_HOME points into a temporary folder, so the tool's Mixing
 * folder lands there.
 */
#include "MixerFixtures.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef VELMORA_MIX_TOOL

TEST(MixToolTest, AFailedMixEndsTheToolWithItsErrorAndANonZeroStatus)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        QString error;
    };
    const QString mixing = work.filePath(QStringLiteral("data/VelmoraCapture/Mixing"));
    // The cases share one folder and run in order: the second writes mic.wav, which would stop the
    // first from failing for missing sources.
    const Case cases[] = {
        { "both sources missing", [] {}, QStringLiteral("Neither audio source produced a recording") },
        { "the mixing folder cannot be made",
            [&] {
                velmora::test::writeLevel(work.filePath(QStringLiteral("mic.wav")), 48000, 1, 4800, 0.25f);
                ASSERT_TRUE(QDir().mkpath(QFileInfo(mixing).path()));
                // A plain file named Mixing stands where the folder must go, so creating the
                // folder fails.
                QFile blocker(mixing);
                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            },
            QStringLiteral("could not create the folder Mixing") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(VELMORA_MIX_TOOL),
            { QStringLiteral("mix"), work.filePath(QStringLiteral("system.wav")),
                work.filePath(QStringLiteral("mic.wav")), work.filePath(QStringLiteral("out.wav")) });
        const bool ended = tool.waitForFinished(60000);
        // A hung tool is killed before the assertion, so it does not outlive the test.
        if (!ended)
            tool.kill();
        ASSERT_TRUE(ended) << "the tool hung on a failed mix";
        // A normal exit with code 1 tells a reported failure apart from a crash.
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(tool.readAllStandardError()).contains(c.error));
        EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("out.wav"))));
    }
}

#endif
