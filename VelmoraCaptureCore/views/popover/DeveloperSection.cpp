/*
 * Builds the developer section of settings: a divider, a header and explanation, one PresetRow per
 * preset with dividers around them, and a reset button, all inside an inner content widget.
 * Clicking a row applies its preset and the button resets the overrides, but neither touches the
 * view directly. Instead, refresh runs whenever the overrides' subscription or the account's
 * superuser flag changes. It rebuilds the DeveloperSectionState, which sets visibility, the
 * checked row and whether reset is enabled.
 */
#include "VelmoraCaptureCore/views/popover/DeveloperSection.h"

#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/Divider.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/popover/PresetRow.h"

#include <QVBoxLayout>

namespace velmora {

DeveloperSection::DeveloperSection(DeveloperOverrides &developer, AccountStatus &account, QWidget *parent)
    : QWidget(parent)
    , m_developer(developer)
    , m_account(account)
    , m_content(new QWidget)
    , m_reset(new CaptureButton(CaptureButton::Style::secondary, DeveloperSectionState::resetTitle))
{
    setObjectName(QStringLiteral("developerSection"));
    m_reset->setObjectName(QStringLiteral("resetOverrides"));

    auto *intro = new QVBoxLayout;
    intro->setContentsMargins(0, 0, 0, 0);
    intro->setSpacing(2);
    auto *header = new CaptureLabel(DeveloperSectionState::header, TextStyle::Font::caption);
    header->setObjectName(QStringLiteral("developerHeader"));
    applyTone(*header, ContentTone::tertiary);
    auto *explanation = new CaptureLabel(
        DeveloperSectionState::explanation, TextStyle::Font::caption, CaptureLabel::Layout::wrapping);
    explanation->setObjectName(QStringLiteral("developerExplanation"));
    applyTone(*explanation, ContentTone::secondary);
    intro->addWidget(header);
    intro->addWidget(explanation);

    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Rows are made in allPresets order, the same order DeveloperSectionState::make uses, so entry
    // i of m_rows matches entry i of the state's rows.
    for (const auto preset : DeveloperOverrides::allPresets) {
        auto *row = new PresetRow(preset, DeveloperSectionState::title(preset), DeveloperSectionState::detail(preset),
            [this, preset] { m_developer.apply(preset); });
        rows->addWidget(new Divider);
        rows->addWidget(row);
        m_rows.push_back(row);
    }
    rows->addWidget(new Divider);

    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(8);
    content->addWidget(new Divider);
    content->addLayout(intro);
    content->addLayout(rows);
    content->addWidget(m_reset);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_content);

    connect(m_reset, &QAbstractButton::clicked, this, [this] { m_developer.reset(); });
    connect(&developer, &DeveloperOverrides::subscriptionChanged, this, &DeveloperSection::refresh);
    connect(&account, &AccountStatus::isSuperuserChanged, this, &DeveloperSection::refresh);
    // Run once here so the section matches the current account before any signal fires.
    refresh();
}

void DeveloperSection::refresh()
{
    m_shown = DeveloperSectionState::make(m_account.isSuperuser(), m_developer.subscription());
    // An empty section takes no room in the settings screen.
    m_content->setVisible(m_shown.isShown);
    // A shown section is made visible only once it has a parent, so that it never opens as a
    // window of its own; hiding always happens.
    if (parentWidget() || !m_shown.isShown)
        setVisible(m_shown.isShown);
    // Bounded by both sizes: for a non-superuser the state has no rows, so the row checks keep
    // their last values while the section is hidden.
    for (std::size_t i = 0; i < m_rows.size() && i < m_shown.rows.size(); ++i)
        m_rows[i]->setSelected(m_shown.rows[i].isSelected);
    m_reset->setEnabled(m_shown.resetEnabled);
}

} // namespace velmora
