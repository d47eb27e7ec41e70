#pragma once

#include "VelmoraCaptureCore/service/DeveloperOverrides.h"

#include <QAbstractButton>

#include <functional>

namespace velmora {

class CaptureLabel;
class RowHighlight;

/// One simulated plan of the developer section: its title and what it shows, checked while applied.
/// The whole row takes clicks and carries the row highlight.
class PresetRow : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected)

public:
    PresetRow(DeveloperOverrides::Preset preset, const QString &title, const QString &detail,
        std::function<void()> select, QWidget *parent = nullptr);

    DeveloperOverrides::Preset preset() const { return m_preset; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    /// The checkmark's opacity: 1 while selected, 0 otherwise; it keeps its room either way.
    double checkmarkOpacity() const { return m_selected ? 1.0 : 0.0; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    DeveloperOverrides::Preset m_preset;
    std::function<void()> m_select;
    bool m_selected = false;
    RowHighlight *m_highlight;
    CaptureLabel *m_check;
};

} // namespace velmora
