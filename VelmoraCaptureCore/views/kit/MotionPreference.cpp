/*
 * Holds one application-wide flag, whether motion should be reduced, taken from the portal's
 * animation setting (reduced when animations are off) or from setReducesMotion, and signals its
 * changes.
 */
#include "VelmoraCaptureCore/views/kit/MotionPreference.h"

#include "Platform/Observable.h"
#include "VelmoraCaptureCore/views/kit/PortalSetting.h"

namespace velmora {

namespace {

const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

} // namespace

MotionPreference &MotionPreference::shared()
{
    // Made on first use and never deleted.
    static auto *preference = new MotionPreference;
    return *preference;
}

MotionPreference::MotionPreference()
{
    auto *setting = new PortalSetting(gnomeInterface, animationsKey, this);
    connect(setting, &PortalSetting::valueChanged, this, [this](const QVariant &value) {
        // A value that is not a boolean leaves the flag as it was.
        if (value.typeId() == QMetaType::Bool)
            setReducesMotion(!value.toBool());
    });
}

void MotionPreference::setReducesMotion(bool reduces)
{
    assignIfChanged(m_reduces, reduces, [this] { emit reducesMotionChanged(); });
}

} // namespace velmora
