#pragma once

#include <QWidget>

namespace velmora {

class CaptureLabel;
class IssueRow;
class IssuesScreenModel;
class DividedRowList;
class StrandedRow;

/// The issues screen: the audio files that will never be delivered, each to reveal or delete, then the
/// problems reported since launch, grouped; "Everything looks good." when there is neither. Rescans the
/// recordings folder each time it is shown and whenever a visit starts or ends.
class IssuesView : public QWidget
{
    Q_OBJECT

public:
    /// The model outlives the view.
    explicit IssuesView(IssuesScreenModel &model, QWidget *parent = nullptr);

    StrandedRow *strandedRow(const QString &path) const;
    IssueRow *issueRow(const QString &issueID) const;
    int dividerCount() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void presentStranded();
    void presentDigest();
    void presentSections();

    IssuesScreenModel &m_model;
    QWidget *m_strandedSection;
    DividedRowList *m_stranded;
    QWidget *m_problemsSection;
    CaptureLabel *m_problemsHeader;
    CaptureLabel *m_allGood;
    DividedRowList *m_problems;
    CaptureLabel *m_footnote;
};

} // namespace velmora
