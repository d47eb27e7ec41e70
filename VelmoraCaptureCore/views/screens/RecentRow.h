#pragma once

#include "VelmoraCaptureCore/service/RecentEntry.h"
#include "VelmoraCaptureCore/views/screens/RecentRowContent.h"

#include <QWidget>

#include <memory>

class QMenu;

namespace velmora {

class CaptureButton;
class CaptureLabel;
class RecentScreenModel;
class RowHighlight;

/// One recording of the recent list: title and time, processing status and length, an optional line of
/// explanation, and, where the entry allows them, "view" (its page in the web app) and "delete" with an
/// inline confirmation; the same two in its context menu.
class RecentRow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool confirmingDelete READ isConfirmingDelete)
    Q_PROPERTY(bool actionable READ isActionable)

public:
    RecentRow(RecentEntry entry, RecentScreenModel &model, QWidget *parent = nullptr);

    const RecentEntry &entry() const { return m_entry; }
    /// Shows the entry's new values; an open confirmation stays open.
    void setEntry(RecentEntry entry);
    bool isConfirmingDelete() const { return m_confirming; }
    bool isActionable() const { return m_content.isActionable; }
    /// The row's context menu as it would open now; none when the row has no actions.
    std::unique_ptr<QMenu> contextMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void present();
    void setConfirming(bool confirming);
    void openRecording();
    void confirmDelete();

    RecentEntry m_entry;
    RecentScreenModel &m_model;
    RecentRowContent m_content;
    bool m_confirming = false;
    RowHighlight *m_highlight;
    CaptureLabel *m_title;
    CaptureLabel *m_date;
    CaptureLabel *m_status;
    CaptureLabel *m_duration;
    CaptureLabel *m_detail;
    QWidget *m_actions;
    CaptureButton *m_view;
    CaptureLabel *m_viewSeparator;
    CaptureButton *m_delete;
    QWidget *m_confirmation;
    CaptureLabel *m_question;
    CaptureButton *m_confirm;
};

} // namespace velmora
