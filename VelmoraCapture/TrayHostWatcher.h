#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

class QDBusServiceWatcher;

namespace velmora {

/// Whether the desktop has a tray, and the moment one appears: started at login, the application can
/// come up before the panel that holds the tray. Qt answers only when asked, so this asks it again when
/// a tray announces itself: an XEmbed tray by the MANAGER message that the owner of the display's
/// system-tray selection sends, a D-Bus tray by the StatusNotifier watcher coming onto the session bus
/// with a host. Qt settles whether to use the D-Bus tray the first time it is asked, for the whole run:
/// it is asked only once a tray of either kind is there.
class TrayHostWatcher : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit TrayHostWatcher(QObject *parent = nullptr);
    ~TrayHostWatcher() override;

    /// Whether an icon shown now would be in a tray.
    bool isAvailable();

signals:
    /// A tray has appeared; said once.
    void appeared();

protected:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void watchX11();
    void watchDBus();
    /// Reads whether the StatusNotifier watcher has a host; checks again when it has.
    void askForHost();
    bool xembedTrayOwned() const;
    bool statusNotifierWatcherPresent() const;

private slots:
    void check();

private:
    bool m_appeared = false;
    bool m_filtering = false;
    uint32_t m_managerAtom = 0;
    uint32_t m_selectionAtom = 0;
    QDBusServiceWatcher *m_watcher = nullptr;
};

} // namespace velmora
