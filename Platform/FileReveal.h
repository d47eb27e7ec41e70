#pragma once

#include <QDBusConnection>
#include <QUrl>

namespace velmora {

/// Shows a file in the desktop's file manager. Nothing is run through a shell or built into a command.
class FileReveal
{
public:
    FileReveal() = delete;

    /// Asks the file manager on bus (org.freedesktop.FileManager1.ShowItems) to show the local file
    /// selected; when none answers or it refuses, opens the file's folder with the desktop's handler for
    /// folders instead. Returns at once; the answer is awaited on the calling thread's event loop.
    static void reveal(const QUrl &file, const QDBusConnection &bus = QDBusConnection::sessionBus());

    static inline const QString service = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString path = QStringLiteral("/org/freedesktop/FileManager1");
    static inline const QString interface = QStringLiteral("org.freedesktop.FileManager1");
    /// A file manager that is slower than this to answer is taken as absent.
    static constexpr int answerTimeoutMilliseconds = 5000;
};

} // namespace velmora
