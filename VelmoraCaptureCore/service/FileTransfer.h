#pragma once

#include "Platform/SerialQueue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

namespace velmora {

/// Sends one file with PUT over HTTP/1.1 (TLS for https) and answers the HTTP status, reading the file
/// in slices as the connection drains. It runs on a thread of its own, so neither the disk nor the
/// network holds up the GUI thread, and it holds a few slices of the file at most, whatever its size.
///
/// The connection is closed once the status has arrived; the answer's body is not read. No redirect is
/// followed. Failures below HTTP are thrown as TransportError, and so is a success status that arrives
/// before the whole file was written to the connection (QNetworkReply::ProtocolFailure).
class FileTransfer
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Limits
    {
        std::chrono::milliseconds idle; ///< the longest wait for the connection to move
        std::chrono::milliseconds whole; ///< the longest the whole transfer may take
    };

    FileTransfer();
    ~FileTransfer();
    FileTransfer(const FileTransfer &) = delete;
    FileTransfer &operator=(const FileTransfer &) = delete;

    /// headers must be valid and must not include Host, Content-Length or Connection, which the
    /// transfer sets. The status is 0 when the answer is not HTTP. A file that cannot be opened fails
    /// as QNetworkReply::ContentNotFoundError, one that cannot be read to its end as
    /// QNetworkReply::UnknownContentError.
    QCoro::Task<int> put(QUrl url, Headers headers, QString filePath, Limits limits);

private:
    SerialQueue m_queue;
};

} // namespace velmora
