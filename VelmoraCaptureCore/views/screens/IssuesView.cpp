/*
 * Builds the issues screen from the model: a stranded section with its header and row list, then a
 * problems section holding the all-good text, a header, the problem rows and a footnote. The
 * model's signals drive it. A stranded or digest change rebuilds that list and then picks again
 * which parts show through IssuesScreenLayout. A recent-entries change only refreshes each problem
 * row's visit, and a visit starting or ending asks the model to scan again.
 */
#include "VelmoraCaptureCore/views/screens/IssuesView.h"

#include "VelmoraCaptureCore/views/screens/DividedRowList.h"
#include "VelmoraCaptureCore/views/screens/IssueRow.h"
#include "VelmoraCaptureCore/views/screens/IssuesScreenLayout.h"
#include "VelmoraCaptureCore/views/screens/IssuesScreenModel.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"
#include "VelmoraCaptureCore/views/screens/StrandedRow.h"

#include <QShowEvent>

namespace velmora {

using namespace screens;

namespace {

// A section header: caption-sized in the tertiary tone, with rowReach on both sides (the same
// inset the lists give their dividers) and 4 below.
CaptureLabel *header(const QString &objectName, const QString &text)
{
    CaptureLabel *made = label(objectName, text, TextStyle::Font::caption);
    made->setTone(TextStyle::Tone::tertiary);
    made->setContentsMargins(rowReach, 0, rowReach, 4);
    return made;
}

} // namespace

IssuesView::IssuesView(IssuesScreenModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_strandedSection(new QWidget)
    , m_stranded(new DividedRowList(rowReach))
    , m_problemsSection(new QWidget)
    , m_problemsHeader(header(QStringLiteral("problemsHeader"), IssuesScreenLayout::problemsHeader))
    , m_allGood(secondaryLabel(QStringLiteral("allGood"), IssuesScreenLayout::allGoodText, TextStyle::Font::callout,
          CaptureLabel::Layout::wrapping))
    , m_problems(new DividedRowList(rowReach))
    , m_footnote(label(QStringLiteral("footnote"), IssuesScreenLayout::footnote, TextStyle::Font::caption,
          CaptureLabel::Layout::wrapping))
{
    setObjectName(QStringLiteral("issuesView"));
    m_strandedSection->setObjectName(QStringLiteral("strandedSection"));
    m_stranded->setObjectName(QStringLiteral("strandedList"));
    m_problemsSection->setObjectName(QStringLiteral("problemsSection"));
    m_problems->setObjectName(QStringLiteral("problemList"));
    m_allGood->setContentsMargins(rowReach, 0, rowReach, 0);
    m_footnote->setTone(TextStyle::Tone::tertiary);
    m_footnote->setContentsMargins(rowReach, 8, rowReach, 0);

    auto *stranded = column(0, m_strandedSection);
    stranded->addWidget(header(QStringLiteral("strandedHeader"), IssuesScreenLayout::strandedHeader));
    stranded->addWidget(m_stranded);

    auto *problems = column(0, m_problemsSection);
    problems->addWidget(m_allGood);
    problems->addWidget(m_problemsHeader);
    problems->addWidget(m_problems);
    problems->addWidget(m_footnote);

    auto *layout = column(12, this);
    layout->addWidget(m_strandedSection);
    layout->addWidget(m_problemsSection);
    layout->addStretch(1);

    connect(&model, &IssuesScreenModel::strandedChanged, this, &IssuesView::presentStranded);
    connect(&model, &IssuesScreenModel::digestChanged, this, &IssuesView::presentDigest);
    // New recent entries don't change which problems are listed, so the rows are kept and each
    // only refreshes the visit it names.
    connect(&model, &IssuesScreenModel::recentEntriesChanged, this, [this] {
        for (const QString &key : m_problems->keys())
            static_cast<IssueRow *>(m_problems->row(key))->refreshVisit();
    });
    // Files may have joined or left the recordings in use, so the stranded files are listed again.
    connect(&model, &IssuesScreenModel::visitStartedOrEnded, this, [this] { m_model.scan(); });
    // Fills both lists from what the model already holds, since its signals only report later
    // changes.
    presentStranded();
    presentDigest();
}

StrandedRow *IssuesView::strandedRow(const QString &path) const
{
    return static_cast<StrandedRow *>(m_stranded->row(path));
}

IssueRow *IssuesView::issueRow(const QString &issueID) const
{
    return static_cast<IssueRow *>(m_problems->row(issueID));
}

int IssuesView::dividerCount() const
{
    return m_stranded->dividerCount() + m_problems->dividerCount();
}

void IssuesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Scans on every showing as well, not only when a visit starts or ends.
    m_model.scan();
}

void IssuesView::presentStranded()
{
    const QList<StrandedRecording> &items = m_model.stranded();
    QStringList keys;
    for (const StrandedRecording &item : items)
        keys.append(item.id());
    // Rows are keyed by the recording's id: one callback makes a StrandedRow for a new index, the
    // other passes the current item to a row that already exists.
    m_stranded->setKeys(
        keys, [&](int index) -> QWidget * { return new StrandedRow(items[index], m_model); },
        [&](QWidget *row, int index) { static_cast<StrandedRow *>(row)->setItem(items[index]); });
    presentSections();
}

void IssuesView::presentDigest()
{
    const QList<IssueGroup> &groups = m_model.digest();
    QStringList keys;
    // Keyed by the issue's UUID without braces, the form issueRow looks rows up by.
    for (const IssueGroup &group : groups)
        keys.append(group.issue.id.toString(QUuid::WithoutBraces));
    m_problems->setKeys(
        keys, [&](int index) -> QWidget * { return new IssueRow(groups[index], m_model); },
        [&](QWidget *row, int index) { static_cast<IssueRow *>(row)->setGroup(groups[index]); });
    presentSections();
}

void IssuesView::presentSections()
{
    // Both counts are read fresh, so the result holds whichever list changed; none of either gives
    // only the all-good text and the footnote.
    const IssuesScreenLayout layout
        = IssuesScreenLayout::make(int(m_model.stranded().size()), int(m_model.digest().size()));
    m_strandedSection->setVisible(layout.showsStrandedSection);
    m_allGood->setVisible(layout.showsAllGood);
    m_problemsHeader->setVisible(layout.showsProblemsHeader);
    m_problems->setVisible(layout.showsProblemRows);
    m_footnote->setVisible(layout.showsFootnote);
    // The all-good text lives in the problems section too, so the section shows in either case;
    // with only stranded files it hides, footnote included.
    m_problemsSection->setVisible(layout.showsAllGood || layout.showsProblemRows);
}

} // namespace velmora
