#pragma once

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

namespace velmora {

/// The small heading above a group of settings, shown as written.
class SettingsSectionHeader : public CaptureLabel
{
    Q_OBJECT

public:
    explicit SettingsSectionHeader(const QString &title, QWidget *parent = nullptr);
};

} // namespace velmora
