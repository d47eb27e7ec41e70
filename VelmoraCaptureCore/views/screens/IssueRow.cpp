/*
 * Shows one issue group as a row and keeps it current. The constructor lays out a header of
 * message and time, then the visit title, the preflight remedy text, and a remedy block of path
 * text and link. present rebuilds the content from the group, the model's recent entries and the
 * shared formats, then shows or hides each label by whether its value exists. setGroup and
 * refreshVisit both end in present. A click on the link goes to runRemedy, which acts on the
 * remedy kind through the model.
 */
#include "VelmoraCaptureCore/views/screens/IssueRow.h"

#include "VelmoraCaptureCore/views/kit/SymbolLabel.h"
#include "VelmoraCaptureCore/views/screens/IssuesScreenModel.h"
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"

namespace velmora {

using namespace screens;

IssueRow::IssueRow(IssueGroup group, IssuesScreenModel &model, QWidget *parent)
    : QWidget(parent)
    , m_group(std::move(group))
    , m_model(model)
    , m_message(new SymbolLabel(Symbol::Name::warning, CapturePalette::Color::amber, TextStyle::Font::callout))
    , m_time(secondaryLabel(QStringLiteral("time"), {}, TextStyle::Font::caption))
    , m_visit(secondaryLabel(QStringLiteral("visit"), {}, TextStyle::Font::caption, CaptureLabel::Layout::elided))
    , m_preflightRemedy(secondaryLabel(
          QStringLiteral("preflightRemedy"), {}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_remedyPath(
          secondaryLabel(QStringLiteral("remedyPath"), {}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_remedy(link(QStringLiteral("remedy"), {}, TextStyle::Font::caption))
{
    setObjectName(QStringLiteral("issueRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_message->setObjectName(QStringLiteral("message"));
    auto *content = column(2, this);
    content->setContentsMargins(rowReach, rowPadding, rowReach, rowPadding);

    auto *header = line(8);
    // The message takes the spare width, with stretch 1. The time keeps its own size and sits at
    // the top of the header.
    header->addWidget(m_message, 1);
    header->addSpacing(8);
    header->addWidget(m_time, 0, Qt::AlignTop);
    content->addLayout(header);
    content->addWidget(m_visit);
    content->addWidget(m_preflightRemedy);
    auto *remedy = column(2);
    remedy->addWidget(m_remedyPath);
    auto *remedyLine = line(0);
    remedyLine->addWidget(m_remedy);
    // The stretch keeps the link at its own width on the left, so only its text is clickable.
    remedyLine->addStretch(1);
    remedy->addLayout(remedyLine);
    content->addLayout(remedy);

    connect(m_remedy, &QAbstractButton::clicked, this, &IssueRow::runRemedy);
    // The row is filled once here, so it never shows empty labels.
    present();
}

void IssueRow::setGroup(IssueGroup group)
{
    m_group = std::move(group);
    present();
}

void IssueRow::refreshVisit()
{
    present();
}

void IssueRow::present()
{
    // The content is kept so that runRemedy acts on what the row last showed.
    m_content = IssueRowContent::make(m_group, m_model.recentEntries(), ScreenFormats::shared());
    // A failure shows red and a warning amber, with the symbol that matches the severity.
    m_message->setSymbol(
        symbolName(m_content.symbol), m_content.isFailure ? CapturePalette::Color::red : CapturePalette::Color::amber);
    m_message->setText(m_content.message);
    m_message->setAccessibleName(m_content.message);
    m_time->setText(m_content.timeText);
    m_visit->setText(m_content.visitTitle.value_or(QString()));
    m_visit->setVisible(m_content.visitTitle.has_value());
    m_preflightRemedy->setText(m_content.preflightRemedy.value_or(QString()));
    m_preflightRemedy->setVisible(m_content.preflightRemedy.has_value());
    const auto &remedy = m_content.remedy;
    // With no settings program to open the page, a link would do nothing: say where to go instead.
    const bool noSettingsProgram = remedy && remedy->remedy.kind() == IssueRemedy::Kind::settings
        && !m_model.canOpenSettingsPane(remedy->remedy.pane());
    // With no opener, the path shows the instruction sentence in place of the page's name. Folder
    // and retry remedies carry an empty path, so the visibility check below hides it for them.
    m_remedyPath->setText(remedy
            ? (noSettingsProgram ? IssueRowContent::settingsInstruction(remedy->remedy.pane()) : remedy->pathText)
            : QString());
    m_remedyPath->setVisible(remedy && !m_remedyPath->text().isEmpty());
    m_remedy->setText(remedy ? remedy->buttonTitle : QString());
    m_remedy->setAccessibleName(remedy ? remedy->buttonTitle : QString());
    fitLink(m_remedy);
    // The link shows only when there is a remedy that can run; an unopenable settings page leaves
    // only the text.
    m_remedy->setVisible(remedy && !noSettingsProgram);
}

void IssueRow::runRemedy()
{
    // A row with no remedy hides its link; this return covers a click that arrives anyway.
    if (!m_content.remedy)
        return;
    const IssueRemedy remedy = m_content.remedy->remedy;
    // Each kind returns after one model call; a value outside the three does nothing.
    switch (remedy.kind()) {
    case IssueRemedy::Kind::settings:
        m_model.openSettingsPane(remedy.pane());
        return;
    case IssueRemedy::Kind::recordingsFolder:
        m_model.revealRecordingsFolder();
        return;
    case IssueRemedy::Kind::retryUpload:
        m_model.retryUploads();
        return;
    }
}

} // namespace velmora
