/*
 * Shows one recent entry as labels plus either an action line or an inline delete confirmation,
 * and carries out view and delete through the RecentScreenModel. What shows comes from
 * RecentRowContent, rebuilt by present from m_entry and the confirming flag. The constructor,
 * setEntry and setConfirming all end in present, so visibility is decided in one place. The same
 * actions also appear in a context menu built on demand, and the hover highlight is painted only
 * when the row has actions.
 */
#include "VelmoraCaptureCore/views/screens/RecentRow.h"

#include "VelmoraCaptureCore/views/kit/KeyboardFocus.h"
#include "VelmoraCaptureCore/views/kit/RowHighlight.h"
#include "VelmoraCaptureCore/views/screens/RecentScreenModel.h"
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

namespace velmora {

using namespace screens;

RecentRow::RecentRow(RecentEntry entry, RecentScreenModel &model, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_model(model)
    , m_highlight(new RowHighlight(this))
    , m_title(label(QStringLiteral("title"), {}, TextStyle::Font::callout, CaptureLabel::Layout::elided))
    , m_date(secondaryLabel(QStringLiteral("date"), {}, TextStyle::Font::callout))
    , m_status(label(QStringLiteral("status"), {}, TextStyle::Font::caption, CaptureLabel::Layout::elided))
    , m_duration(secondaryLabel(QStringLiteral("duration"), {}, TextStyle::Font::caption))
    , m_detail(secondaryLabel(QStringLiteral("detail"), {}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_actions(new QWidget)
    , m_view(link(QStringLiteral("view"), QStringLiteral("view"), TextStyle::Font::caption, CapturePalette::Color::none,
          QStringLiteral("Open this recording in Velmora")))
    , m_viewSeparator(linkSeparator(QStringLiteral("viewSeparator"), TextStyle::Font::caption))
    , m_delete(link(QStringLiteral("delete"), QStringLiteral("delete"), TextStyle::Font::caption,
          CapturePalette::Color::red, QStringLiteral("Delete this recording")))
    , m_confirmation(new QWidget)
    , m_question(
          label(QStringLiteral("confirmationMessage"), {}, TextStyle::Font::callout, CaptureLabel::Layout::wrapping))
{
    setObjectName(QStringLiteral("recentRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto *content = column(2, this);
    content->setContentsMargins(rowReach, rowPadding, rowReach, rowPadding);

    auto *titleLine = line(8);
    titleLine->addWidget(m_title, 1);
    titleLine->addSpacing(8);
    titleLine->addWidget(m_date);
    content->addLayout(titleLine);

    auto *captionLine = line(8);
    captionLine->addWidget(m_status, 1);
    captionLine->addSpacing(8);
    captionLine->addWidget(m_duration);
    content->addLayout(captionLine);
    content->addWidget(m_detail);

    m_actions->setObjectName(QStringLiteral("actions"));
    auto *actionLine = line(4);
    actionLine->addStretch(1);
    actionLine->addWidget(m_view);
    actionLine->addWidget(m_viewSeparator);
    actionLine->addWidget(m_delete);
    m_actions->setLayout(actionLine);
    content->addWidget(m_actions);

    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    auto *confirmation = column(4, m_confirmation);
    confirmation->addWidget(m_question);
    auto *answers = line(4);
    auto *keep = link(QStringLiteral("keep"), QStringLiteral("keep"), TextStyle::Font::callout);
    m_confirm = link(QStringLiteral("confirmDelete"), QStringLiteral("confirm delete"), TextStyle::Font::callout,
        CapturePalette::Color::red);
    answers->addWidget(keep);
    answers->addWidget(linkSeparator(QStringLiteral("confirmSeparator"), TextStyle::Font::callout));
    answers->addWidget(m_confirm);
    answers->addStretch(1);
    confirmation->addLayout(answers);
    content->addWidget(m_confirmation);

    connect(m_view, &QAbstractButton::clicked, this, &RecentRow::openRecording);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { setConfirming(true); });
    connect(keep, &QAbstractButton::clicked, this, [this] { setConfirming(false); });
    connect(m_confirm, &QAbstractButton::clicked, this, &RecentRow::confirmDelete);
    present();
}

void RecentRow::setEntry(RecentEntry entry)
{
    // An unchanged entry costs no relayout or repaint.
    if (entry == m_entry)
        return;
    m_entry = std::move(entry);
    present();
}

void RecentRow::present()
{
    // Kept in m_content because openRecording, contextMenu and paintEvent read it later without
    // working it out again.
    m_content = RecentRowContent::make(m_entry, ScreenFormats::shared());
    m_title->setText(m_content.title);
    m_title->setAccessibleName(m_content.title);
    m_date->setText(m_content.dateText);
    m_status->setText(m_content.status);
    // A warning takes the amber tint; otherwise the tint is cleared and the secondary tone set, so
    // a row that stops warning loses the amber.
    if (m_content.isWarning)
        m_status->setTint(CapturePalette::Color::amber);
    else {
        m_status->setTint(CapturePalette::Color::none);
        m_status->setTone(TextStyle::Tone::secondary);
    }
    m_duration->setText(m_content.durationText.value_or(QString()));
    m_duration->setVisible(m_content.durationText.has_value());
    m_detail->setText(m_content.detail.value_or(QString()));
    m_detail->setVisible(m_content.detail.has_value());
    m_question->setText(m_content.confirmation);

    const bool hasLink = m_content.recordingURL.has_value();
    m_view->setVisible(hasLink);
    // The separator only shows between two visible links: with a URL but not deletable there is
    // just "view".
    m_viewSeparator->setVisible(hasLink && m_content.isDeletable);
    m_delete->setVisible(m_content.isDeletable);
    // Actions and confirmation never show together: confirming hides the action line even on an
    // actionable row.
    m_actions->setVisible(!m_confirming && m_content.isActionable);
    m_confirmation->setVisible(m_confirming);
    // A row with nothing to offer gets no context menu and no hover tracking, and a highlight
    // already on is turned off so it doesn't stick.
    setContextMenuPolicy(m_content.isActionable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    setAttribute(Qt::WA_Hover, m_content.isActionable);
    if (!m_content.isActionable)
        m_highlight->setHovering(false);
    update();
}

void RecentRow::setConfirming(bool confirming)
{
    // The same value returns early, so focus isn't moved without a change.
    if (confirming == m_confirming)
        return;
    // "delete" gives way to its confirmation and back: the keyboard's user stays where they were.
    const bool handOver = KeyboardFocus::isIn(confirming ? *m_actions : *m_confirmation);
    m_confirming = confirming;
    present();
    // Focus was checked before present hid the widget holding it; now it goes to confirm, or back
    // to delete.
    if (handOver)
        KeyboardFocus::place(confirming ? *m_confirm : *m_delete);
}

void RecentRow::openRecording()
{
    if (m_content.recordingURL)
        m_model.openURL(*m_content.recordingURL);
}

void RecentRow::confirmDelete()
{
    // The confirmation closes first, so the row returns to its action line whichever way the
    // removal turns out.
    setConfirming(false);
    // Runs to its end on its own copies, even when the row goes away meanwhile.
    [](QPointer<RecentScreenModel> model, RecentEntry entry) -> QCoro::Task<> {
        if (model)
            co_await model->remove(std::move(entry));
    }(&m_model, m_entry);
}

std::unique_ptr<QMenu> RecentRow::contextMenu()
{
    // A row without actions has no menu, and contextMenuEvent then opens nothing.
    if (!m_content.isActionable)
        return nullptr;
    // Owned by the caller alone, so that it may outlive the row.
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("recentRowMenu"));
    // Each action is added only when its link would show on the row, so the menu mirrors the
    // visible links.
    if (m_content.recordingURL)
        connect(
            menu->addAction(QStringLiteral("Open in Velmora")), &QAction::triggered, this, &RecentRow::openRecording);
    if (m_content.isDeletable)
        connect(menu->addAction(QStringLiteral("Delete…")), &QAction::triggered, this, [this] { setConfirming(true); });
    return menu;
}

void RecentRow::contextMenuEvent(QContextMenuEvent *event)
{
    // exec blocks until the menu closes; the unique_ptr then destroys it.
    if (std::unique_ptr<QMenu> menu = contextMenu())
        menu->exec(event->globalPos());
}

void RecentRow::paintEvent(QPaintEvent *)
{
    // Rows without actions paint nothing, so no highlight appears on them.
    if (!m_content.isActionable)
        return;
    QPainter painter(this);
    m_highlight->paint(painter, QRectF(rect()));
}

} // namespace velmora
