#pragma once

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"

#include <functional>

namespace velmora {

/// A small text button that is the control of a setting that is an action ("Open", "View").
class SettingsAction : public CaptureButton
{
    Q_OBJECT

public:
    SettingsAction(const QString &title, std::function<void()> action, QWidget *parent = nullptr);
};

} // namespace velmora
