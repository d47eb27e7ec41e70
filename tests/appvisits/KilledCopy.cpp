// Moves a file to a folder on another file system through a copy under a private name, as the move does
// where that file system cannot hold a nameless file, and dies part-way through the copy: it may write
// no more than the given number of bytes, and the write past them ends it with SIGXFSZ.
//
//   killed-copy <from> <to> <bytes>

#include "Platform/NoReplaceMove.h"

#include <QString>

#include <csignal>
#include <cstdlib>

#include <sys/resource.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const rlim_t bytes = std::strtoull(argv[3], nullptr, 10);
    const rlimit fileSize { bytes, bytes };
    const rlimit noCore { 0, 0 };
    std::signal(SIGXFSZ, SIG_DFL);
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 3;
    const int error = velmora::NoReplaceMove::move(
        QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), velmora::NoReplaceMove::Copy::privateName);
    return error == 0 ? 0 : 4;
}
