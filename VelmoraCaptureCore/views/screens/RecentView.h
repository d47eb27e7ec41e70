#pragma once

#include <QWidget>

namespace velmora {

class CaptureLabel;
class DividedRowList;
class NoticeLabel;
class RecentRow;
class RecentScreenModel;

/// The recent screen: a notice when the list can only show what is on this computer, then one row per
/// recording in the feed's order, or a text for an empty list. Refreshes the feed each time it is shown
/// and after each completed delivery.
class RecentView : public QWidget
{
    Q_OBJECT

public:
    /// The model outlives the view.
    explicit RecentView(RecentScreenModel &model, QWidget *parent = nullptr);

    RecentRow *row(const QString &entryID) const;
    int dividerCount() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void presentState();
    void presentEntries();
    void refresh();

    RecentScreenModel &m_model;
    NoticeLabel *m_notice;
    CaptureLabel *m_empty;
    DividedRowList *m_list;
};

} // namespace velmora
