/*
 * Builds the popover's footer from three stacked parts. The first is the update note, the second
 * is a confirmation block holding the warning label and the Keep Running and Quit Anyway buttons,
 * and the third is a row with the version and a Quit button. The buttons only forward their clicks
 * as signals. present is the one way to change what is shown, and the constructor calls it once,
 * so the footer starts with the note and the confirmation hidden. isConfirmationShown reads the
 * block's own hidden flag, so it answers even while the footer is not on screen.
 */
#include "VelmoraCaptureCore/views/popover/PopoverFooter.h"

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/CapturePushButton.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

PopoverFooter::PopoverFooter(QWidget *parent)
    : QWidget(parent)
    , m_updateNote(new CaptureLabel(updateWaitingText, TextStyle::Font::caption2, CaptureLabel::Layout::wrapping))
    , m_confirmation(new QWidget)
    , m_warning(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_version(new CaptureLabel({}, TextStyle::Font::caption2))
{
    setObjectName(QStringLiteral("footer"));
    m_updateNote->setObjectName(QStringLiteral("updateNote"));
    m_updateNote->setTone(TextStyle::Tone::secondary);
    m_confirmation->setObjectName(QStringLiteral("quitConfirmation"));
    m_warning->setObjectName(QStringLiteral("quitWarning"));
    m_warning->setTint(CapturePalette::Color::amber);
    m_version->setObjectName(QStringLiteral("version"));
    m_version->setTone(TextStyle::Tone::tertiary);

    auto *confirmation = new QVBoxLayout(m_confirmation);
    confirmation->setContentsMargins(0, 0, 0, 0);
    confirmation->setSpacing(4);
    confirmation->addWidget(m_warning);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *keep = new CaptureButton(CaptureButton::Style::secondary, QStringLiteral("Keep Running"));
    keep->setObjectName(QStringLiteral("keepRunning"));
    keep->setTextStyle(TextStyle::Font::callout);
    auto *quitAnyway = new CaptureButton(CaptureButton::Style::secondary, QStringLiteral("Quit Anyway"));
    quitAnyway->setObjectName(QStringLiteral("quitAnyway"));
    quitAnyway->setTextStyle(TextStyle::Font::callout);
    quitAnyway->setTint(CapturePalette::Color::red);
    buttons->addWidget(keep);
    buttons->addWidget(quitAnyway);
    confirmation->addLayout(buttons);

    auto *versionRow = new QHBoxLayout;
    // Version and Quit both sit on the bottom line, and the stretch between them pushes Quit to
    // the right edge.
    versionRow->addWidget(m_version, 0, Qt::AlignBottom);
    versionRow->addStretch(1);
    auto *quit = new CapturePushButton(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    quit->setFont(TextStyle::font(TextStyle::Font::callout, QApplication::font()));
    quit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    quit->setAutoDefault(true); // Return presses it when it has the focus, as Space does
    FocusRing::decorate(*quit);
    versionRow->addWidget(quit, 0, Qt::AlignBottom);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(m_updateNote);
    // m_confirmation has no parent until it is added here; from then on this footer owns it.
    column->addWidget(m_confirmation);
    column->addLayout(versionRow);

    connect(quit, &QPushButton::clicked, this, &PopoverFooter::quitRequested);
    connect(keep, &QAbstractButton::clicked, this, &PopoverFooter::keepRunningRequested);
    connect(quitAnyway, &QAbstractButton::clicked, this, &PopoverFooter::quitAnywayRequested);
    // Starts empty: no note and no confirmation, and the version label reads only the prefix until
    // present is called with a version.
    present(false, std::nullopt, {});
}

void PopoverFooter::present(bool updateWaiting, const std::optional<QString> &warning, const QString &version)
{
    m_updateNote->setVisible(updateWaiting);
    // An absent warning also clears the label, so it never keeps an earlier warning's text.
    m_warning->setText(warning.value_or(QString()));
    m_confirmation->setVisible(warning.has_value());
    m_version->setText(QStringLiteral("Version ") + version);
}

bool PopoverFooter::isConfirmationShown() const
{
    // isHidden reflects only the setVisible call in present; isVisible would read false whenever
    // the popover itself is closed.
    return !m_confirmation->isHidden();
}

} // namespace velmora
