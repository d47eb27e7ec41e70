#pragma once

#include "VelmoraCaptureCore/model/Date.h"
#include "VelmoraCaptureCore/views/popover/RecorderCardState.h"

#include <QList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QShortcut;

namespace velmora {

class CallPromptCard;
class CaptureButton;
class CaptureLabel;
class DeliveryStatusLine;
class LevelMeter;
class PopoverModel;
class SymbolLabel;

/// The part of the popover from which a capture is run: the running time or that the last capture is
/// being finished, each source's level, a pending call prompt, the buttons that start, pause, resume and
/// end a capture, and at its foot the delivery status line. It keeps no state of its own.
class RecorderCardView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)

public:
    using Clock = std::function<Date()>;

    explicit RecorderCardView(PopoverModel &model, QWidget *parent = nullptr);

    /// The wall clock the elapsed time is read from; the system clock unless a test sets one.
    void setClock(Clock clock);
    const RecorderCardState &shown() const { return m_shown; }
    QString stateName() const { return QString::fromLatin1(RecorderCardState::statusName(m_shown.status)); }
    /// Milliseconds until the elapsed label next turns over; negative while no capture runs.
    int nextTickMilliseconds() const;

    bool isTicking() const { return m_tick.isActive(); }
    /// The button that does the card's main thing now, where the focus rests when the user has put it
    /// nowhere: End while a capture runs, Start Visit otherwise; none while neither can act (a capture
    /// being started).
    QWidget *defaultButton() const;

signals:
    /// The default button became another one, none, or one again.
    void defaultButtonChanged();

public slots:
    /// Redraws the elapsed time from the clock, as the once-a-second timeline does.
    void refreshElapsed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void refreshLevels();
    void scheduleTick();
    void run(RecorderCardState::Action action);
    void pressDefault(Qt::Key key);

    PopoverModel &m_model;
    Clock m_clock;
    RecorderCardState m_shown;
    SymbolLabel *m_elapsed;
    CaptureLabel *m_finishing;
    QWidget *m_meters;
    LevelMeter *m_patient;
    LevelMeter *m_you;
    CallPromptCard *m_prompt;
    QWidget *m_startRow;
    CaptureButton *m_startVisit;
    CaptureButton *m_dictate;
    QWidget *m_captureButtons;
    CaptureButton *m_end;
    CaptureButton *m_pauseResume;
    DeliveryStatusLine *m_delivery;
    QTimer m_tick;
    QList<QShortcut *> m_returnShortcuts;
    QWidget *m_lastDefault = nullptr;
};

} // namespace velmora
