#pragma once

#include <QWidget>

#include <optional>

class QPushButton;

namespace velmora {

class CaptureButton;
class CaptureLabel;

/// The bottom of the popover on every route: the note while an update waits for the visit to end, the
/// quit question, the version and Quit. It shows what it is given and reports presses; the popover
/// keeps the quit flow.
class PopoverFooter : public QWidget
{
    Q_OBJECT

public:
    /// Nothing installs by itself here: the notice of a newer version is held back until the visit ends.
    static inline const QString updateWaitingText
        = QStringLiteral("A newer version is available. Velmora will say where to get it when this visit ends.");

    explicit PopoverFooter(QWidget *parent = nullptr);

    /// warning: the text shown with the quit question, none to hide it.
    void present(bool updateWaiting, const std::optional<QString> &warning, const QString &version);
    bool isConfirmationShown() const;

signals:
    void quitRequested();
    void keepRunningRequested();
    void quitAnywayRequested();

private:
    CaptureLabel *m_updateNote;
    QWidget *m_confirmation;
    CaptureLabel *m_warning;
    CaptureLabel *m_version;
};

} // namespace velmora
