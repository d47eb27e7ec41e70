#pragma once

#include "VelmoraCaptureCore/service/UsageCap.h"
#include "VelmoraCaptureCore/views/popover/UsageMeterState.h"

#include <QWidget>

namespace velmora {

class CapsuleMeter;
class CaptureLabel;

/// Transcription hours used of the plan's limit: a caption, a meter and what is left.
class UsageMeter : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString tone READ toneName)

public:
    explicit UsageMeter(QWidget *parent = nullptr);

    void setUsage(const UsageCap &usage);
    const UsageMeterState &shown() const { return m_shown; }
    QString toneName() const { return QString::fromLatin1(contentToneName(m_shown.tint)); }

private:
    UsageMeterState m_shown;
    CaptureLabel *m_caption;
    CapsuleMeter *m_meter;
    CaptureLabel *m_detail;
};

} // namespace velmora
