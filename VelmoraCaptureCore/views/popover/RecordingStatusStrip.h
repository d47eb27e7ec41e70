#pragma once

#include "VelmoraCaptureCore/model/Date.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;

namespace velmora {

class CaptureLabel;
class LevelMeter;
class PopoverModel;

/// One compact line that keeps a running capture in sight on the other screens: recording or paused,
/// the elapsed time and the louder source's level. Takes no room unless the recorder is capturing.
class RecordingStatusStrip : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)

public:
    using Clock = std::function<Date()>;

    explicit RecordingStatusStrip(PopoverModel &model, QWidget *parent = nullptr);

    /// The wall clock the elapsed time is read from; the system clock unless a test sets one.
    void setClock(Clock clock);

    /// The popover shows the strip on every route but the root.
    void setShownOnRoute(bool shown);
    QString stateName() const;
    QString elapsedText() const;

    /// Paused only while capturing with a pause open.
    static bool isPaused(const Recorder::State &state);
    /// (end or now) − start − paused seconds of the capturing or mixing record; 0 without one, when
    /// negative or not a number.
    static double elapsedSeconds(const Recorder::State &state, Date now);
    /// Two-digit minutes and seconds; minutes count on past 59 ("75:03").
    static QString elapsedText(double seconds);
    /// The louder of the two sources, a missing one counting 0.
    static float level(const Recorder::Levels &levels);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void refreshElapsed();
    void refreshLevel();

    PopoverModel &m_model;
    Clock m_clock;
    QLabel *m_symbol;
    CaptureLabel *m_elapsed;
    LevelMeter *m_meter;
    QTimer m_second;
    bool m_paused = false;
    bool m_shownOnRoute = true;
};

} // namespace velmora
