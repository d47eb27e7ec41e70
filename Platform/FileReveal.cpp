/*
 * Shows a local file in the desktop's file manager over D-Bus, falling back to opening its folder.
 * reveal() sends ShowItems without waiting; a lambda opens the folder only when the reply is an
 * error, a timeout included.
 */
#include "Platform/FileReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

namespace velmora {

namespace {

Q_LOGGING_CATEGORY(lcFileReveal, "co.velmora.VelmoraCapture.FileReveal")

void openFolder(const QUrl &file)
{
    // The folder of /home/a/shot.png is /home/a.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    if (!QDesktopServices::openUrl(folder))
        qCWarning(lcFileReveal, "No program opens the folder");
}

} // namespace

void FileReveal::reveal(const QUrl &file, const QDBusConnection &bus)
{
    if (!file.isLocalFile())
        return;
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("ShowItems"));
    call << QStringList { file.toString(QUrl::FullyEncoded) } << QString();
    // The watcher has no parent; the lambda frees it with deleteLater once the answer or timeout
    // arrives, and holds its own copy of file.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerTimeoutMilliseconds));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [file](QDBusPendingCallWatcher *finished) {
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) {
            qCInfo(lcFileReveal, "The file manager did not show the file (%s); opening its folder",
                qUtf8Printable(reply.error().name()));
            openFolder(file);
        }
        finished->deleteLater();
    });
}

} // namespace velmora
