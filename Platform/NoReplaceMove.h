#pragma once

#include <QString>

namespace velmora {

/// Moves a file to a new name that must not exist yet, on one file system or across two (a folder that is
/// a link to another disk). Any thread; blocks on the disk.
class NoReplaceMove
{
public:
    /// How a move across file systems holds the copy before it takes the new name.
    enum class Copy {
        /// Nameless (O_TMPFILE): a crash during the copy leaves nothing behind. Falls back to privateName on
        /// a file system that cannot hold a nameless file.
        nameless,
        /// Under a hidden name of its own in the destination's folder.
        privateName,
    };

    NoReplaceMove() = delete;

    /// Moves from to to, never replacing a file there. Answers 0 when moved; EEXIST when something is at to;
    /// otherwise the system's error. On any failure from stays as it was and nothing is left at to or
    /// beside it. Across file systems the whole file is copied into to's folder and flushed to the disk
    /// before it takes its name, so that to never names part of a file, and from goes only once to is in
    /// place. Files it creates are private (0600).
    static int move(const QString &from, const QString &to, Copy copy = Copy::nameless);

    /// The file name that the privately named copy called name was made for, or an empty string when name
    /// is no such copy's: "." + that name + "." + 32 lower-case hexadecimal digits + ".partial". A process
    /// killed during such a copy leaves it behind; whoever knows what the folder holds may remove it.
    static QString privateCopyTarget(const QString &name);
};

} // namespace velmora
