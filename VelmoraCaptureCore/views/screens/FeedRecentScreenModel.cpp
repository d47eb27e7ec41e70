/*
 * Adapts the recent feed and the delivery coordinator to the recent screen model. State and
 * entries are read from the feed, and the feed's signals are forwarded. A delivery status change
 * emits delivered only when the new status is delivered. Removing an entry also resets the
 * coordinator's pending list from the recording store.
 */
#include "VelmoraCaptureCore/views/screens/FeedRecentScreenModel.h"

#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"

#include <QDesktopServices>
#include <QPointer>

namespace velmora {

FeedRecentScreenModel::FeedRecentScreenModel(RecentFeed &feed, DeliveryCoordinator &delivery, QObject *parent)
    : RecentScreenModel(parent)
    , m_feed(feed)
    , m_delivery(delivery)
{
    connect(&feed, &RecentFeed::stateChanged, this, &RecentScreenModel::stateChanged);
    connect(&feed, &RecentFeed::entriesChanged, this, &RecentScreenModel::entriesChanged);
    connect(&delivery, &DeliveryCoordinator::statusChanged, this, [this] {
        // Other delivery statuses pass silently.
        if (m_delivery.status().kind == DeliveryCoordinator::Status::Case::delivered)
            emit delivered();
    });
}

const RecentFeed::State &FeedRecentScreenModel::state() const
{
    return m_feed.state();
}

const QList<RecentEntry> &FeedRecentScreenModel::entries() const
{
    return m_feed.entries();
}

QCoro::Task<> FeedRecentScreenModel::refresh()
{
    return m_feed.refresh();
}

QCoro::Task<> FeedRecentScreenModel::remove(RecentEntry entry)
{
    // The feed and the coordinator outlive every screen; this face may not.
    RecentFeed &feed = m_feed;
    DeliveryCoordinator &delivery = m_delivery;
    co_await feed.remove(std::move(entry));
    // Once the feed's removal finishes, the pending list is rebuilt from every recording in the
    // store, copied from the vector into a QList.
    const std::vector<Recording> stored = delivery.store().all();
    delivery.setPending(QList<Recording>(stored.begin(), stored.end()));
}

void FeedRecentScreenModel::openURL(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

} // namespace velmora
