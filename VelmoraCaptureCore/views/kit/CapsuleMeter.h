#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QWidget>

namespace velmora {

/// A 6-pixel capsule track, as wide as it is given, with a tinted capsule over the fraction's share.
class CapsuleMeter : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double fraction READ fraction)
    Q_PROPERTY(QString tone READ toneName)

public:
    static constexpr int height = 6;

    explicit CapsuleMeter(QWidget *parent = nullptr);

    double fraction() const { return m_fraction; }
    CapturePalette::Color tint() const { return m_tint; }
    QString toneName() const { return QString::fromLatin1(CapturePalette::colorName(m_tint)); }
    /// Repaints only when either value changed.
    void set(double fraction, CapturePalette::Color tint);

    /// The fill of a track width wide: the clamped fraction's share, never below one capsule end.
    static double fillWidth(double width, double fraction);

    QSize sizeHint() const override { return { 60, height }; }
    QSize minimumSizeHint() const override { return { 0, height }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
    CapturePalette::Color m_tint = CapturePalette::Color::accent;
};

} // namespace velmora
