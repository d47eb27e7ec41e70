/*
 * Builds one problem row once and fills it through set, which takes everything it shows from
 * PreflightProblemRowState. This lets set be called again to show another problem in the same
 * widgets. The symbol's tone is also applied to the summary and read back as the row's tone
 * property.
 */
#include "VelmoraCaptureCore/views/setup/PreflightProblemRow.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/setup/PreflightProblemRowState.h"
#include "VelmoraCaptureCore/views/setup/SetupSymbolView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

PreflightProblemRow::PreflightProblemRow(const LaunchPreflight::Problem &problem, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SetupSymbolView(TextStyle::font(TextStyle::Font::callout, QApplication::font())))
    , m_summary(new CaptureLabel({}, TextStyle::Font::callout, CaptureLabel::Layout::wrapping))
    , m_remedy(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
{
    setObjectName(QStringLiteral("preflightProblem"));
    m_summary->setObjectName(QStringLiteral("problemSummary"));
    m_remedy->setObjectName(QStringLiteral("problemRemedy"));
    m_remedy->setTone(TextStyle::Tone::secondary);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *label = new QHBoxLayout;
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(6);
    label->addWidget(m_symbol, 0, Qt::AlignTop);
    // A stretch of 1 gives the summary all the width the symbol leaves, so its wrapping uses the
    // whole row.
    label->addWidget(m_summary, 1);
    column->addLayout(label);
    column->addWidget(m_remedy);
    set(problem);
}

void PreflightProblemRow::set(const LaunchPreflight::Problem &problem)
{
    const PreflightProblemRowState state = PreflightProblemRowState::make(problem);
    m_symbol->set(state.symbol, state.tone);
    m_summary->setText(state.summary);
    applyTone(*m_summary, state.tone);
    m_remedy->setText(state.remedy);
    // An empty remedy hides its label, so no blank line is left under the summary.
    m_remedy->setVisible(!state.remedy.isEmpty());
    setAccessibleName(state.summary);
}

QString PreflightProblemRow::toneName() const
{
    return m_symbol->toneName();
}

} // namespace velmora
