#pragma once

#include "VelmoraCaptureCore/recorder/StrandedRecording.h"

#include <QWidget>

namespace velmora {

class CaptureButton;
class CaptureLabel;
class IssuesScreenModel;
class MiddleElidedLabel;

/// One audio file that no delivery will pick up: its name, date, size and why it is stranded, with
/// "show in folder" and "delete" (after an inline confirmation).
class StrandedRow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool confirmingDelete READ isConfirmingDelete)

public:
    StrandedRow(StrandedRecording item, IssuesScreenModel &model, QWidget *parent = nullptr);

    const StrandedRecording &item() const { return m_item; }
    void setItem(StrandedRecording item);
    bool isConfirmingDelete() const { return m_confirming; }

private:
    void present();
    void setConfirming(bool confirming);

    StrandedRecording m_item;
    IssuesScreenModel &m_model;
    bool m_confirming = false;
    MiddleElidedLabel *m_name;
    CaptureLabel *m_date;
    CaptureLabel *m_explanation;
    CaptureLabel *m_size;
    QWidget *m_actions;
    CaptureButton *m_delete;
    QWidget *m_confirmation;
    CaptureButton *m_confirm;
};

} // namespace velmora
