#pragma once

#include <QWidget>

class QVBoxLayout;

namespace velmora {

class CaptureLabel;

/// One setting: its title with the control at the trailing edge, a caption under them that wraps to its
/// full height, and an optional note under the caption. When the control already carries the title as
/// its accessible name, the title is drawn but left out of what assistive technologies read.
class SettingsRow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(bool titleReadAloud READ isTitleReadAloud)

public:
    /// note may be null.
    SettingsRow(const QString &title, const QString &caption, bool controlRestatesTitle, QWidget *control,
        QWidget *note = nullptr, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    bool isTitleReadAloud() const { return !m_controlRestatesTitle; }
    void setTitle(const QString &title);
    void setCaption(const QString &caption);
    QWidget *control() const { return m_control; }
    QWidget *note() const { return m_note; }

private:
    QString m_title;
    bool m_controlRestatesTitle;
    QWidget *m_titleView;
    CaptureLabel *m_caption;
    QWidget *m_control;
    QWidget *m_note;
};

} // namespace velmora
