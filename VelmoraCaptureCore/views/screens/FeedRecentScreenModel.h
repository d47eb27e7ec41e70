#pragma once

#include "VelmoraCaptureCore/views/screens/RecentScreenModel.h"

namespace velmora {

class DeliveryCoordinator;

/// The recent screen's face of the application's feed and delivery coordinator, which outlive it.
class FeedRecentScreenModel final : public RecentScreenModel
{
    Q_OBJECT

public:
    FeedRecentScreenModel(RecentFeed &feed, DeliveryCoordinator &delivery, QObject *parent = nullptr);

    const RecentFeed::State &state() const override;
    const QList<RecentEntry> &entries() const override;
    QCoro::Task<> refresh() override;
    QCoro::Task<> remove(RecentEntry entry) override;
    void openURL(const QUrl &url) override;

private:
    RecentFeed &m_feed;
    DeliveryCoordinator &m_delivery;
};

} // namespace velmora
