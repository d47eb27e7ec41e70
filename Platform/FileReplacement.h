#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

/// Replaces a file's contents in one step: written beside it, on disk, then renamed over it.
class FileReplacement
{
public:
    FileReplacement() = delete;

    /// Answers none once the file at path holds contents, else the reason it does not; the file is then
    /// as it was, never shorter.
    static std::optional<QString> write(const QString &path, const QByteArray &contents);
};

} // namespace velmora
