/*
 * Shows one source's input level as an optional caption beside a capsule meter; setLevel keeps the
 * raw level and hands the meter a fill fraction and a tint, both worked out by static helpers that
 * hold no state.
 */
#include "VelmoraCaptureCore/views/kit/LevelMeter.h"

#include "VelmoraCaptureCore/views/kit/CapsuleMeter.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

#include <QHBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

LevelMeter::LevelMeter(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_meter(new CapsuleMeter(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (!label.isEmpty()) {
        auto *caption = new CaptureLabel(label, TextStyle::Font::caption);
        caption->setTone(TextStyle::Tone::secondary);
        // The fixed width keeps the meter's start the same whatever the caption's text.
        caption->setFixedWidth(48);
        caption->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        row->addWidget(caption);
    }
    row->addWidget(m_meter, 1, Qt::AlignVCenter);
    setAccessibleName(accessibleLabel(label));
    m_meter->set(fraction(m_level), tint(m_level));
}

QString LevelMeter::toneName() const
{
    return m_meter->toneName();
}

void LevelMeter::setLevel(float level)
{
    m_level = level;
    m_meter->set(fraction(level), tint(level));
}

double LevelMeter::fraction(float level)
{
    // Zero, negative and NaN levels all fail this test and give an empty meter.
    if (!(level > 0))
        return 0.0;
    // Example: 0.02 gives √0.16 = 0.4; any level from 0.125 up fills the meter.
    return double(std::min(std::sqrt(8.0f * level), 1.0f));
}

CapturePalette::Color LevelMeter::tint(float level)
{
    return level <= 0.005f ? CapturePalette::Color::amber : CapturePalette::Color::accent;
}

QString LevelMeter::accessibleLabel(const QString &label)
{
    return label.isEmpty() ? QStringLiteral("Audio level") : label + QStringLiteral(" audio level");
}

} // namespace velmora
