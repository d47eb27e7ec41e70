/*
 * Removes matching files from one folder. It lists the folder, keeps each name that matches and
 * that, checked without following links, is a regular file owned by the effective user, then
 * unlinks those names relative to the folder's descriptor. A folder that cannot be opened or
 * listed answers 0.
 */
#include "Platform/OwnFileSweep.h"

#include <QByteArray>
#include <QFile>

#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

int OwnFileSweep::remove(const QString &folderPath, const std::function<bool(const QString &name)> &matches)
{
    const int folder = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    // The listing needs its own descriptor: fdopendir takes ownership of the one it gets and
    // closedir closes it, while folder must stay open for fstatat and unlinkat.
    const int listing = ::dup(folder);
    DIR *directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!directory) {
        if (listing >= 0)
            ::close(listing);
        ::close(folder);
        return 0;
    }
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(directory)) {
        if (!matches(QFile::decodeName(entry->d_name)))
            continue;
        struct stat status
        {
        };
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && status.st_uid == ::geteuid())
            names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    int removed = 0;
    // unlinkat removes the name itself, never what a link by that name points to.
    for (const QByteArray &name : names)
        if (::unlinkat(folder, name.constData(), 0) == 0)
            ++removed;
    ::close(folder);
    return removed;
}

} // namespace velmora
