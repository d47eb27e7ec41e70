/*
 * Decides whether system audio can be recorded by actually recording it. probe() finds the mixing
 * folder, names a fresh probe file in it, starts a SystemAudioTap on that file, holds for the
 * given time and then stops the tap. Once the file is named, ProbeFile's destructor removes it on
 * every way out.
 */
#include "VelmoraCaptureCore/app/SystemAudioPermission.h"

#include "VelmoraCaptureCore/capture/SystemAudioTap.h"

#include "Platform/Log.h"
#include "Platform/StorageLocations.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include <thread>

namespace velmora {

namespace {

/// Removes the probe file when the probe ends, however it ends; a removal failure is ignored.
class ProbeFile
{
public:
    explicit ProbeFile(QString path)
        : m_path(std::move(path))
    {
    }
    ~ProbeFile()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    ProbeFile(const ProbeFile &) = delete;
    ProbeFile &operator=(const ProbeFile &) = delete;
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace

SetupStatus SystemAudioPermission::probe(
    std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection, std::chrono::milliseconds hold)
{
    QString folder;
    try {
        folder = StorageLocations::mixingFolder();
    } catch (const StorageLocations::FolderError &error) {
        qCInfo(lcSystemAudioPermission, "System audio probe did not take: %s", qUtf8Printable(error.message()));
        // Without a mixing folder there is nowhere to write the probe, so the answer is waiting
        // and no tap is made.
        return SetupStatus::waiting;
    }
    const ProbeFile file(QDir(folder).filePath(
        probeFilePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav")));

    SetupStatus status = SetupStatus::waiting;
    SystemAudioTap tap(std::move(issues), std::move(connection));
    try {
        // The capture buffer creates the file exclusively and never through a link.
        tap.start(QUrl::fromLocalFile(file.path()));
        std::this_thread::sleep_for(hold);
        qCInfo(lcSystemAudioPermission, "System audio probe succeeded");
        status = SetupStatus::satisfied;
    } catch (const std::exception &error) {
        qCInfo(lcSystemAudioPermission, "System audio probe did not take: %s", error.what());
    }
    // Runs after success and after a caught exception alike. Because tap was declared after file,
    // tap is also destroyed before file removes the recording.
    tap.stop();
    return status;
}

} // namespace velmora
