/*
 * Builds the recent screen from a RecentScreenModel: an inset column with the notice and the empty
 * text, then the row list. stateChanged drives presentState, which picks the notice and the empty
 * text through RecentScreenRules. entriesChanged drives presentEntries, which keys rows by entry
 * id. Both run once in the constructor so the widgets match the model before the first paint. A
 * refresh starts on every show and after each delivery.
 */
#include "VelmoraCaptureCore/views/screens/RecentView.h"

#include "VelmoraCaptureCore/views/screens/DividedRowList.h"
#include "VelmoraCaptureCore/views/screens/NoticeLabel.h"
#include "VelmoraCaptureCore/views/screens/RecentRow.h"
#include "VelmoraCaptureCore/views/screens/RecentScreenModel.h"
#include "VelmoraCaptureCore/views/screens/RecentScreenRules.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"

#include <QPointer>
#include <QShowEvent>

namespace velmora {

using namespace screens;

RecentView::RecentView(RecentScreenModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_notice(new NoticeLabel)
    , m_empty(secondaryLabel(QStringLiteral("emptyText"), {}, TextStyle::Font::callout, CaptureLabel::Layout::wrapping))
    , m_list(new DividedRowList(rowReach))
{
    setObjectName(QStringLiteral("recentView"));
    m_notice->setObjectName(QStringLiteral("notice"));
    m_list->setObjectName(QStringLiteral("recentList"));
    auto *layout = column(12, this);
    auto *inset = column(12);
    // The notice and the empty text are inset by rowReach to line up with row content, while the
    // list spans the full width for its hover highlight.
    inset->setContentsMargins(rowReach, 0, rowReach, 0);
    inset->addWidget(m_notice);
    inset->addWidget(m_empty);
    layout->addLayout(inset);
    layout->addWidget(m_list);
    layout->addStretch(1);

    connect(&model, &RecentScreenModel::stateChanged, this, &RecentView::presentState);
    connect(&model, &RecentScreenModel::entriesChanged, this, &RecentView::presentEntries);
    connect(&model, &RecentScreenModel::delivered, this, [this] {
        // Not tied to the screen: the refresh finishes even when the screen has gone.
        [](QPointer<RecentScreenModel> model) -> QCoro::Task<> {
            if (model)
                co_await model->refresh();
        }(&m_model);
    });
    presentState();
    presentEntries();
}

RecentRow *RecentView::row(const QString &entryID) const
{
    return static_cast<RecentRow *>(m_list->row(entryID));
}

int RecentView::dividerCount() const
{
    return m_list->dividerCount();
}

void RecentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void RecentView::refresh()
{
    [](QPointer<RecentScreenModel> model) -> QCoro::Task<> {
        if (model)
            co_await model->refresh();
    }(&m_model);
}

void RecentView::presentState()
{
    const std::optional<RecentScreenRules::Notice> notice = RecentScreenRules::notice(m_model.state());
    if (notice)
        m_notice->present(notice->symbol, notice->text, notice->toolTip);
    // Visibility is set on every call, so a notice from an earlier state is hidden when the rules
    // return none.
    m_notice->setVisible(notice.has_value());
    m_empty->setText(RecentScreenRules::emptyListText(m_model.state()));
}

void RecentView::presentEntries()
{
    const QList<RecentEntry> &entries = m_model.entries();
    QStringList keys;
    keys.reserve(entries.size());
    for (const RecentEntry &entry : entries)
        keys.append(entry.id);
    // Each id keys one row: the first lambda makes a row for an id not yet shown, and the second
    // hands the entry at that index to a row kept for an id already shown.
    m_list->setKeys(
        keys, [&](int index) -> QWidget * { return new RecentRow(entries[index], m_model); },
        [&](QWidget *row, int index) { static_cast<RecentRow *>(row)->setEntry(entries[index]); });
    m_empty->setVisible(entries.isEmpty());
    m_list->setVisible(!entries.isEmpty());
}

} // namespace velmora
