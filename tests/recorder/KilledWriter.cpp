// Saves one recording into the recordings folder given as the only argument and is killed after the new
// list is on disk in its temporary file, before that file replaces the index.
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "RecorderFixtures.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    velmora::IssueReporter issues;
    velmora::RecordingStore store(QString::fromLocal8Bit(argv[1]), issues);
    store.setBeforeReplace([](const QString &) {
        std::fputs("replacing\n", stdout);
        std::fflush(stdout);
        std::raise(SIGKILL);
    });
    store.upsert(velmora::test::finishedVisit(QString::fromLocal8Bit(argv[1]), QStringLiteral("20240428-111500")));
    return 0;
}
