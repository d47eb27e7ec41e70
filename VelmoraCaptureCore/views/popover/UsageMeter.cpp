/*
 * Shows transcription-hour use as a wrapping caption, a capsule meter and a wrapping detail line,
 * stacked 4 pixels apart. setUsage has UsageMeterState::make compute every text, fraction and
 * tone, copies them into the children, and keeps the state so shown() and the tone property report
 * what is drawn. Until setUsage runs, the labels are empty.
 */
#include "VelmoraCaptureCore/views/popover/UsageMeter.h"

#include "VelmoraCaptureCore/views/kit/CapsuleMeter.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"

#include <QVBoxLayout>

namespace velmora {

UsageMeter::UsageMeter(QWidget *parent)
    : QWidget(parent)
    , m_caption(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_meter(new CapsuleMeter)
    , m_detail(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
{
    setObjectName(QStringLiteral("usageMeter"));
    m_caption->setObjectName(QStringLiteral("usageCaption"));
    m_meter->setObjectName(QStringLiteral("usageBar"));
    m_detail->setObjectName(QStringLiteral("usageDetail"));
    // The caption's tone is fixed; the detail's tone depends on the usage, so setUsage applies it.
    applyTone(*m_caption, ContentTone::secondary);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_caption);
    column->addWidget(m_meter);
    column->addWidget(m_detail);
}

void UsageMeter::setUsage(const UsageCap &usage)
{
    m_shown = UsageMeterState::make(usage);
    m_caption->setText(m_shown.caption);
    // The meter and the tone property both follow tint, which turns amber at 90 % and red at the
    // limit.
    m_meter->set(m_shown.fraction, paletteColor(m_shown.tint));
    m_detail->setText(m_shown.detail);
    applyTone(*m_detail, m_shown.detailTone);
    setAccessibleName(m_shown.accessibleName);
    setAccessibleDescription(m_shown.accessibleValue);
}

} // namespace velmora
