/*
 * Builds a checkable row that lays out a title label and a detail label beside a checkmark label,
 * all inside the button. The caller owns the selection. A click first resets the checked state to
 * m_selected, undoing the button's own toggle, and then runs select. Only setSelected changes
 * m_selected, the checked state and the mark together. paintEvent draws only the highlight and the
 * focus ring behind the child labels, and Return goes through ButtonKeys before the base handling.
 */
#include "VelmoraCaptureCore/views/popover/PresetRow.h"

#include "VelmoraCaptureCore/views/kit/ButtonKeys.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"
#include "VelmoraCaptureCore/views/kit/RowHighlight.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora {

PresetRow::PresetRow(DeveloperOverrides::Preset preset, const QString &title, const QString &detail,
    std::function<void()> select, QWidget *parent)
    : QAbstractButton(parent)
    , m_preset(preset)
    , m_select(std::move(select))
    , m_highlight(new RowHighlight(this))
    , m_check(new CaptureLabel(QStringLiteral("✓"), TextStyle::Font::caption))
{
    // Each row's object name carries its preset's raw value, so rows can be told apart by preset.
    setObjectName(QStringLiteral("preset-") + DeveloperOverrides::rawValue(preset));
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    // Checkable, so the row reports a checked state; the click handler and setSelected keep it
    // equal to m_selected.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *titleLabel = new CaptureLabel(title, TextStyle::Font::callout, CaptureLabel::Layout::wrapping);
    titleLabel->setObjectName(QStringLiteral("presetTitle"));
    auto *detailLabel = new CaptureLabel(detail, TextStyle::Font::caption, CaptureLabel::Layout::wrapping);
    detailLabel->setObjectName(QStringLiteral("presetDetail"));
    applyTone(*detailLabel, ContentTone::secondary);
    m_check->setObjectName(QStringLiteral("checkmark"));
    m_check->setProperty("symbol", QStringLiteral("checkmark"));
    applyTone(*m_check, ContentTone::accent);
    // The width is fixed while the mark still shows, so clearing its text in setSelected keeps the
    // same room.
    m_check->setFixedWidth(m_check->sizeHint().width());
    // The mark gets an empty accessible name, leaving the row's checked state to carry the
    // selection.
    m_check->setAccessibleName({});

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    row->addWidget(m_check, 0, Qt::AlignTop);

    connect(this, &QAbstractButton::clicked, this, [this] {
        // A click toggles the button; the model alone decides what is selected.
        setChecked(m_selected);
        if (m_select)
            m_select();
    });
    // Starts unselected, which also clears the mark set in the initializer.
    setSelected(false);
}

void PresetRow::setSelected(bool selected)
{
    m_selected = selected;
    setChecked(selected);
    // Transparent rather than hidden, so that the row's layout does not move.
    m_check->setText(selected ? QStringLiteral("✓") : QString());
}

void PresetRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Only the highlight and the focus ring are painted here; the labels are child widgets drawn
    // on top of them.
    m_highlight->paint(painter, QRectF(rect()));
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), RowHighlight::cornerRadius, palette());
}

void PresetRow::keyPressEvent(QKeyEvent *event)
{
    if (!ButtonKeys::pressOnReturn(*this, event))
        QAbstractButton::keyPressEvent(event);
}

} // namespace velmora
