/*
 * Shows one call prompt as a headline with an icon, a link-style decline button, and an optional
 * explanation line. setPrompt stores the prompt, derives the displayed state through
 * CallPromptCardState::make, and pushes it into the child widgets. The button only calls the
 * decline callback given at construction.
 */
#include "VelmoraCaptureCore/views/popover/CallPromptCard.h"

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

CallPromptCard::CallPromptCard(std::function<void()> decline, QWidget *parent)
    : QWidget(parent)
    , m_decline(std::move(decline))
    , m_headline(new CaptureLabel({}, TextStyle::Font::callout, CaptureLabel::Layout::wrapping))
    , m_button(new CaptureButton(CaptureButton::Style::link))
    , m_explanation(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
{
    setObjectName(QStringLiteral("callPrompt"));
    m_headline->setObjectName(QStringLiteral("callPromptHeadline"));
    m_button->setObjectName(QStringLiteral("callPromptDecline"));
    m_explanation->setObjectName(QStringLiteral("callPromptExplanation"));
    applyTone(*m_headline, ContentTone::indigo);
    m_button->setTextStyle(TextStyle::Font::caption);
    applyTone(*m_explanation, ContentTone::secondary);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The headline wraps before the button gives up any of its title.
    row->addWidget(m_headline, 1, Qt::AlignTop);
    row->addSpacing(8);
    row->addWidget(m_button, 0, Qt::AlignTop);
    column->addLayout(row);
    column->addWidget(m_explanation);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // A null callback makes the button do nothing.
        if (m_decline)
            m_decline();
    });
    // Starts from a default Prompt, a start prompt with an empty title, so the child widgets hold
    // a consistent state before the first real prompt.
    setPrompt({});
}

void CallPromptCard::setPrompt(const CallPromptCardState::Prompt &prompt)
{
    m_prompt = prompt;
    m_shown = CallPromptCardState::make(prompt);
    m_headline->setText(m_shown.headline);
    // The symbol name is kept as a Qt property as well as drawn as an icon.
    m_headline->setProperty("symbol", m_shown.symbol);
    m_headline->setSymbol(Symbol::named(m_shown.symbol));
    m_button->setText(m_shown.buttonTitle);
    m_button->setAccessibleName(m_shown.buttonTitle);
    // Runs after the text is set, because fitLinkTitle measures the button's current title.
    fitLinkTitle(*m_button);
    m_explanation->setText(m_shown.explanation.value_or(QString()));
    // Hidden as well as emptied, so a prompt without an explanation takes no room in the column.
    m_explanation->setVisible(m_shown.explanation.has_value());
}

QString CallPromptCard::stateName() const
{
    // Stop prompts split by pause into "stopPaused" or "stop"; a start prompt ignores isPaused.
    if (m_prompt.kind == CallPromptCardState::Kind::start)
        return QStringLiteral("start");
    return m_prompt.isPaused ? QStringLiteral("stopPaused") : QStringLiteral("stop");
}

} // namespace velmora
