#include "VelmoraCaptureCore/views/popover/RootUsageStrip.h"

#include "VelmoraCaptureCore/views/popover/PlaceholderScreen.h"

#include <QVBoxLayout>

namespace velmora {

std::optional<RootUsageStrip::Shown> RootUsageStrip::shown(
    const std::optional<API::SubscriptionSummary> &summary, bool isSuperuser, bool planSimulated)
{
    const auto usage = UsageCap::from(summary);
    if (!usage)
        return std::nullopt;
    return Shown { *usage, isSuperuser && planSimulated };
}

RootUsageStrip::RootUsageStrip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("rootUsageStrip"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PlaceholderScreen(QStringLiteral("Usage strip")));
}

void RootUsageStrip::set(const Shown &shown)
{
    m_shown = shown;
}

} // namespace velmora
