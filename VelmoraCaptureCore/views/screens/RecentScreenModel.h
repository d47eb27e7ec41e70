#pragma once

#include "VelmoraCaptureCore/service/RecentFeed.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

namespace velmora {

/// What the recent screen reads and calls: the feed's state and rows, its refresh and delete, and the
/// completed deliveries that call for a refresh. One face over the models, so that the screen can be
/// drawn and tested over stand-in values.
class RecentScreenModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const RecentFeed::State &state() const = 0;
    virtual const QList<RecentEntry> &entries() const = 0;
    virtual QCoro::Task<> refresh() = 0;
    /// Deletes the entry's recording and brings the pending deliveries in line with the store.
    virtual QCoro::Task<> remove(RecentEntry entry) = 0;
    /// Opens a web page in the user's browser.
    virtual void openURL(const QUrl &url) = 0;

signals:
    void stateChanged();
    void entriesChanged();
    /// A delivery completed (each one, also two in a row).
    void delivered();
};

} // namespace velmora
