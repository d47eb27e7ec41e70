/*
 * Shows one stranded recording as a row and manages its delete flow. The row has a name line, a
 * detail line, and two groups that swap places: the "show in folder" and "delete" links, and an
 * inline confirmation with "keep" and "confirm delete". present fills the labels from
 * StrandedRowContent and shows exactly one of the two groups, depending on m_confirming.
 * setConfirming switches between them and moves keyboard focus along when it was inside the group
 * being hidden. Only confirming the delete reaches the model, which may rebuild the list and
 * remove this row.
 */
#include "VelmoraCaptureCore/views/screens/StrandedRow.h"

#include "VelmoraCaptureCore/views/kit/KeyboardFocus.h"
#include "VelmoraCaptureCore/views/screens/IssuesScreenModel.h"
#include "VelmoraCaptureCore/views/screens/MiddleElidedLabel.h"
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"
#include "VelmoraCaptureCore/views/screens/StrandedRowContent.h"

namespace velmora {

using namespace screens;

StrandedRow::StrandedRow(StrandedRecording item, IssuesScreenModel &model, QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_model(model)
    , m_name(new MiddleElidedLabel({}, TextStyle::Font::callout))
    , m_date(secondaryLabel(QStringLiteral("date"), {}, TextStyle::Font::callout))
    , m_explanation(label(QStringLiteral("explanation"), {}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_size(secondaryLabel(QStringLiteral("size"), {}, TextStyle::Font::caption))
    , m_actions(new QWidget)
    , m_confirmation(new QWidget)
{
    setObjectName(QStringLiteral("strandedRow"));
    // The row stretches across the list's width but takes only the height its content needs.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_name->setObjectName(QStringLiteral("fileName"));
    m_explanation->setTint(CapturePalette::Color::amber);
    auto *content = column(2, this);
    content->setContentsMargins(rowReach, rowPadding, rowReach, rowPadding);

    auto *nameLine = line(8);
    nameLine->addWidget(m_name, 1);
    nameLine->addSpacing(8);
    nameLine->addWidget(m_date);
    content->addLayout(nameLine);

    auto *detailLine = line(8);
    detailLine->addWidget(m_explanation, 1);
    detailLine->addSpacing(8);
    detailLine->addWidget(m_size, 0, Qt::AlignTop);
    content->addLayout(detailLine);

    // The action links are right-aligned by a leading stretch. Keeping them in their own widget
    // lets present hide the whole group at once.
    m_actions->setObjectName(QStringLiteral("actions"));
    auto *actionLine = line(4);
    actionLine->addStretch(1);
    auto *reveal = link(QStringLiteral("showInFolder"), QStringLiteral("show in folder"), TextStyle::Font::caption,
        CapturePalette::Color::none, QStringLiteral("Reveal this file in the recordings folder"));
    m_delete = link(QStringLiteral("delete"), QStringLiteral("delete"), TextStyle::Font::caption,
        CapturePalette::Color::red, QStringLiteral("Delete this file from this computer"));
    actionLine->addWidget(reveal);
    actionLine->addWidget(linkSeparator(QStringLiteral("separator"), TextStyle::Font::caption));
    actionLine->addWidget(m_delete);
    m_actions->setLayout(actionLine);
    content->addWidget(m_actions);

    // The confirmation group starts out hidden, because present runs at the end of the constructor
    // with m_confirming false.
    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    auto *confirmation = column(4, m_confirmation);
    confirmation->addWidget(label(QStringLiteral("confirmationMessage"), StrandedRowContent::confirmation,
        TextStyle::Font::callout, CaptureLabel::Layout::wrapping));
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

    connect(reveal, &QAbstractButton::clicked, this, [this] { m_model.revealFile(m_item.url); });
    connect(m_delete, &QAbstractButton::clicked, this, [this] { setConfirming(true); });
    connect(keep, &QAbstractButton::clicked, this, [this] { setConfirming(false); });
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        // The row goes back to its actions before the model call, because that call may destroy
        // this row.
        setConfirming(false);
        // The audit checks again that the file is still stranded and still a plain file, then rescans;
        // the rescan may remove this row, so nothing here runs after it.
        const StrandedRecording item = m_item;
        IssuesScreenModel &model = m_model;
        model.deleteStranded(item);
    });
    present();
}

void StrandedRow::setItem(StrandedRecording item)
{
    // An unchanged item is ignored. A changed item is shown again, but any confirmation in
    // progress is kept, since m_confirming is left alone.
    if (item == m_item)
        return;
    m_item = std::move(item);
    present();
}

void StrandedRow::present()
{
    // The file's name is shown whole. The MiddleElidedLabel shortens it in the middle when space
    // runs out.
    const StrandedRowContent content = StrandedRowContent::make(m_item, ScreenFormats::shared());
    m_name->setText(content.fileName);
    m_name->setAccessibleName(content.fileName);
    m_date->setText(content.dateText);
    m_explanation->setText(content.explanation);
    m_size->setText(content.sizeText);
    m_actions->setVisible(!m_confirming);
    m_confirmation->setVisible(m_confirming);
}

void StrandedRow::setConfirming(bool confirming)
{
    if (confirming == m_confirming)
        return;
    // "delete" gives way to its confirmation and back: the keyboard's user stays where they were.
    const bool handOver = KeyboardFocus::isIn(confirming ? *m_actions : *m_confirmation);
    m_confirming = confirming;
    present();
    // For example, with focus on "delete", confirming moves focus to "confirm delete", and "keep"
    // moves it back to "delete". Focus elsewhere is left where it is.
    if (handOver)
        KeyboardFocus::place(confirming ? *m_confirm : *m_delete);
}

} // namespace velmora
