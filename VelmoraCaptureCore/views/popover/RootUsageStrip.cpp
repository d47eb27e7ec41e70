/*
 * Builds the root screen's usage strip. shown() turns an optional subscription summary into the
 * usage to show. set() turns that usage into a UsageStripState and pushes its title, detail, meter
 * fraction, tone, limit note and accessibility text into the child widgets. The constructor lays
 * out a title and detail row over a meter and a note inside one block, with a link button below it
 * that hands the account URL to the link opener. The constructor calls set() with the default
 * m_shown, so set() must cope with a usage that has no limit yet.
 */
#include "VelmoraCaptureCore/views/popover/RootUsageStrip.h"

#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "VelmoraCaptureCore/views/kit/CapsuleMeter.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/popover/WebAppLink.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

std::optional<RootUsageStrip::Shown> RootUsageStrip::shown(
    const std::optional<API::SubscriptionSummary> &summary, bool isSuperuser, bool planSimulated)
{
    // Without a summary or usage, UsageCap::from gives nothing and the root screen shows no strip.
    const auto usage = UsageCap::from(summary);
    if (!usage)
        return std::nullopt;
    // Simulated only when both flags hold: a superuser on a real plan sees real usage, and a
    // non-superuser's simulated flag is ignored.
    return Shown { *usage, isSuperuser && planSimulated };
}

RootUsageStrip::RootUsageStrip(QWidget *parent)
    : QWidget(parent)
    , m_open([](const QUrl &url) { WebAppLink::open(url); })
    , m_block(new QWidget)
    , m_title(new CaptureLabel({}, TextStyle::Font::caption))
    , m_detail(new CaptureLabel({}, TextStyle::Font::caption))
    , m_meter(new CapsuleMeter)
    , m_note(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_manage(new CaptureButton(CaptureButton::Style::link, UsageStripState::manageTitle))
{
    setObjectName(QStringLiteral("rootUsageStrip"));
    m_block->setObjectName(QStringLiteral("usageBlock"));
    m_title->setObjectName(QStringLiteral("usageTitle"));
    m_detail->setObjectName(QStringLiteral("usageDetail"));
    m_meter->setObjectName(QStringLiteral("usageMeter"));
    m_note->setObjectName(QStringLiteral("usageNote"));
    m_manage->setObjectName(QStringLiteral("managePlan"));
    m_manage->setTextStyle(TextStyle::Font::caption);
    fitLinkTitle(*m_manage);
    m_manage->setToolTip(UsageStripState::manageToolTip);
    m_manage->setAccessibleName(UsageStripState::manageTitle);
    applyTone(*m_note, ContentTone::secondary);

    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The detail keeps its width; the title gives way first.
    m_title->setMinimumWidth(0);
    // Baseline alignment keeps the title and detail captions on one text line even if their
    // heights differ.
    line->addWidget(m_title, 1, Qt::AlignBaseline);
    line->addSpacing(8);
    line->addWidget(m_detail, 0, Qt::AlignBaseline);

    auto *block = new QVBoxLayout(m_block);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(2);
    block->addLayout(line);
    block->addWidget(m_meter);
    block->addWidget(m_note);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_block);
    column->addSpacing(2);
    column->addWidget(m_manage, 0, Qt::AlignLeading);

    connect(m_manage, &QAbstractButton::clicked, this, [this] {
        if (m_open)
            m_open(ServiceLinks::accountURL());
    });
    set(m_shown);
}

void RootUsageStrip::set(const Shown &shown)
{
    m_shown = shown;
    // Written as a negation so that a NaN limit also lands here, because NaN > 0 is false; limits
    // of 0 or below end here too.
    if (!(shown.usage.hoursLimit > 0)) {
        // Never built for such a usage by the root screen; draw nothing rather than divide by it.
        m_strip = {};
        m_block->setVisible(false);
        m_manage->setVisible(false);
        return;
    }
    m_strip = UsageStripState::make(shown.usage, shown.isSimulated);
    m_block->setVisible(true);
    m_title->setText(m_strip.title);
    applyTone(*m_title, m_strip.tone);
    m_detail->setText(m_strip.detail);
    applyTone(*m_detail, m_strip.tone);
    m_meter->set(m_strip.meterFraction, paletteColor(m_strip.tone));
    m_note->setText(m_strip.limitNote);
    // The note takes no space when the state has no limit note, so the block closes up under the
    // meter.
    m_note->setVisible(!m_strip.limitNote.isEmpty());
    m_block->setAccessibleName(m_strip.accessibleName);
    m_block->setAccessibleDescription(m_strip.accessibleValue);
    m_manage->setVisible(m_strip.showsManagePlan);
}

} // namespace velmora
