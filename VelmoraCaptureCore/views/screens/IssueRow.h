#pragma once

#include "VelmoraCaptureCore/diagnostics/IssueGroup.h"
#include "VelmoraCaptureCore/views/screens/IssueRowContent.h"

#include <QWidget>

namespace velmora {

class CaptureButton;
class CaptureLabel;
class IssuesScreenModel;
class SymbolLabel;

/// One problem of the digest: severity and message, the time of the latest and how often, the visit it
/// concerns while the recent list names it, a preflight problem's remedy text, and at most one remedy
/// link.
class IssueRow : public QWidget
{
    Q_OBJECT

public:
    IssueRow(IssueGroup group, IssuesScreenModel &model, QWidget *parent = nullptr);

    const IssueGroup &group() const { return m_group; }
    void setGroup(IssueGroup group);
    /// Looks up the visit's title again.
    void refreshVisit();

private:
    void present();
    void runRemedy();

    IssueGroup m_group;
    IssuesScreenModel &m_model;
    IssueRowContent m_content;
    SymbolLabel *m_message;
    CaptureLabel *m_time;
    CaptureLabel *m_visit;
    CaptureLabel *m_preflightRemedy;
    CaptureLabel *m_remedyPath;
    CaptureButton *m_remedy;
};

} // namespace velmora
