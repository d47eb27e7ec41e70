#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class QDBusVariant;

namespace velmora {

/// One setting of the desktop's settings portal: read once without waiting, then followed as the
/// portal reports changes. Without a session bus or a portal nothing is ever reported. GUI thread only.
class PortalSetting : public QObject
{
    Q_OBJECT

public:
    PortalSetting(QString group, QString key, QObject *parent = nullptr);

signals:
    /// The setting's value, unwrapped from the portal's variants.
    void valueChanged(const QVariant &value);

private slots:
    void changed(const QString &group, const QString &key, const QDBusVariant &value);

private:
    QString m_group;
    QString m_key;
};

} // namespace velmora
