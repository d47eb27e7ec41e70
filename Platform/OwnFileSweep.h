#pragma once

#include <QString>

#include <functional>

namespace velmora {

/// Removes leftovers of our own from a folder: the regular files directly in it, owned by this user,
/// whose names match. Links and folders by a matching name stay, and nothing a link points to is touched.
/// The folder itself is opened through a link, since a data folder may be one. Blocks on the disk.
class OwnFileSweep
{
public:
    OwnFileSweep() = delete;

    /// Answers how many files were removed.
    static int remove(const QString &folder, const std::function<bool(const QString &name)> &matches);
};

} // namespace velmora
