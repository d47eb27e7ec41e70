#pragma once

#include <QObject>

namespace velmora {

/// Whether the desktop asks applications to reduce motion: the desktop's animation setting as the
/// settings portal reports it (GNOME's "enable-animations"), followed as it changes. Without a portal
/// animations stay on. GUI thread only.
class MotionPreference : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool reducesMotion READ reducesMotion NOTIFY reducesMotionChanged)

public:
    static MotionPreference &shared();

    bool reducesMotion() const { return m_reduces; }
    /// For tests and the screen renderer; a later answer of the portal still replaces it.
    void setReducesMotion(bool reduces);

signals:
    void reducesMotionChanged();

private:
    MotionPreference();

    bool m_reduces = false;
};

} // namespace velmora
