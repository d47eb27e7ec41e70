/*
 * Lays out one setting: the title and the control on the first line, then a wrapping caption, then
 * an optional note. The title is a CaptureLabel, or a hand-painted DrawnTitle when
 * controlRestatesTitle is set, and setTitle tells the two apart at run time. The row takes the
 * control as its child and keeps pointers to the control and the note for callers.
 */
#include "VelmoraCaptureCore/views/screens/SettingsRow.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace velmora {

namespace {

/// A title drawn without a label, so that assistive technologies, which read labels, pass over it.
class DrawnTitle : public QWidget
{
public:
    explicit DrawnTitle(const QString &text)
        : m_text(text)
    {
        setFont(TextStyle::font(TextStyle::Font::body, QApplication::font()));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setText(const QString &text)
    {
        m_text = text;
        updateGeometry();
        update();
    }
    // The preferred width is the full text so layouts offer room for it, but the minimum width is
    // zero, which lets the title shrink and elide.
    QSize sizeHint() const override { return { fontMetrics().horizontalAdvance(m_text), fontMetrics().height() }; }
    QSize minimumSizeHint() const override { return { 0, fontMetrics().height() }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(TextStyle::tone(TextStyle::Tone::primary, QApplication::palette()));
        // The text is elided to the current width, so a narrow row shows a trailing ellipsis
        // instead of clipped letters.
        painter.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
            fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        // The body font is applied again after an application font change, because the font set
        // here is explicit and would not follow the new application font.
        if (event->type() == QEvent::ApplicationFontChange)
            setFont(TextStyle::font(TextStyle::Font::body, QApplication::font()));
        return handled;
    }

private:
    QString m_text;
};

} // namespace

SettingsRow::SettingsRow(const QString &title, const QString &caption, bool controlRestatesTitle, QWidget *control,
    QWidget *note, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_controlRestatesTitle(controlRestatesTitle)
    , m_control(control)
    , m_note(note)
{
    setObjectName(QStringLiteral("settingsRow"));
    auto *content = screens::column(2, this);
    auto *first = screens::line(6);
    if (controlRestatesTitle)
        m_titleView = new DrawnTitle(title);
    else
        m_titleView
            = screens::label(QStringLiteral("title"), title, TextStyle::Font::body, CaptureLabel::Layout::elided);
    m_titleView->setObjectName(QStringLiteral("title"));
    // Stretch 1 gives the title the spare width, which pushes the control to the trailing edge
    // after 8 px of space.
    first->addWidget(m_titleView, 1, Qt::AlignVCenter);
    first->addSpacing(8);
    // Reparenting here makes the row own the control even when the caller created it without a
    // parent.
    control->setParent(this);
    first->addWidget(control, 0, Qt::AlignVCenter);
    content->addLayout(first);
    m_caption = screens::secondaryLabel(
        QStringLiteral("caption"), caption, TextStyle::Font::caption, CaptureLabel::Layout::wrapping);
    content->addWidget(m_caption);
    if (note)
        content->addWidget(note);
}

void SettingsRow::setTitle(const QString &title)
{
    m_title = title;
    if (auto *drawn = dynamic_cast<DrawnTitle *>(m_titleView))
        drawn->setText(title);
    else
        static_cast<CaptureLabel *>(m_titleView)->setText(title);
}

void SettingsRow::setCaption(const QString &caption)
{
    m_caption->setText(caption);
}

} // namespace velmora
