#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QWidget>

namespace velmora {

class CaptureLabel;
class CapsuleMeter;

/// The live input level of one source: an optional 48-pixel caption and a capsule meter on a
/// square-root curve, amber while the source is practically silent.
class LevelMeter : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(float level READ level)
    Q_PROPERTY(QString tone READ toneName)

public:
    explicit LevelMeter(const QString &label = {}, QWidget *parent = nullptr);

    float level() const { return m_level; }
    QString toneName() const;
    void setLevel(float level);

    /// min(√(8 × level), 1), in single precision.
    static double fraction(float level);
    /// amber at or below 0.005, else accent.
    static CapturePalette::Color tint(float level);
    static QString accessibleLabel(const QString &label);

private:
    float m_level = 0;
    CapsuleMeter *m_meter;
};

} // namespace velmora
