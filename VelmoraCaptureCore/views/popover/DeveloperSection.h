#pragma once

#include "VelmoraCaptureCore/views/popover/DeveloperSectionState.h"

#include <QWidget>

#include <vector>

namespace velmora {

class AccountStatus;
class CaptureButton;
class DeveloperOverrides;
class PresetRow;

/// The settings screen's last section, for superusers only: simulated plans to preview the interface
/// as other accounts see it, and the way back to the real account.
class DeveloperSection : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)

public:
    /// Both models outlive the section.
    DeveloperSection(DeveloperOverrides &developer, AccountStatus &account, QWidget *parent = nullptr);

    const DeveloperSectionState &shown() const { return m_shown; }
    QString stateName() const { return m_shown.isShown ? QStringLiteral("shown") : QStringLiteral("hidden"); }

private:
    void refresh();

    DeveloperOverrides &m_developer;
    AccountStatus &m_account;
    DeveloperSectionState m_shown;
    QWidget *m_content;
    std::vector<PresetRow *> m_rows;
    CaptureButton *m_reset;
};

} // namespace velmora
