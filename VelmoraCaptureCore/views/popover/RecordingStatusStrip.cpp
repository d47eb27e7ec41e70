/*
 * Shows a one-row summary of a running capture: a 12-pixel record or pause symbol, the elapsed
 * time and one meter for the louder source. Model changes call refresh, which recomputes the
 * paused flag, repaints the symbol, updates the time and level, and sets visibility from the route
 * flag and the capturing state. Level changes touch only the meter. A repeating one-second timer
 * runs only while the strip is shown and re-reads the clock on each tick.
 */
#include "VelmoraCaptureCore/views/popover/RecordingStatusStrip.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/LevelMeter.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/popover/PopoverModel.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace velmora {

RecordingStatusStrip::RecordingStatusStrip(PopoverModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_clock([] { return Date::now(); })
    , m_symbol(new QLabel(this))
    , m_elapsed(new CaptureLabel({}, TextStyle::Font::caption))
    , m_meter(new LevelMeter({}, this))
{
    setObjectName(QStringLiteral("recordingStatusStrip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_symbol->setObjectName(QStringLiteral("recordingSymbol"));
    m_symbol->setFixedSize(12, 12);
    m_elapsed->setObjectName(QStringLiteral("elapsed"));
    m_meter->setFixedWidth(60);
    row->addWidget(m_symbol);
    row->addWidget(m_elapsed);
    row->addStretch(1);
    row->addWidget(m_meter);

    m_second.setInterval(1000);
    connect(&m_second, &QTimer::timeout, this, &RecordingStatusStrip::refreshElapsed);
    connect(&model, &PopoverModel::changed, this, &RecordingStatusStrip::refresh);
    connect(&model, &PopoverModel::levelsChanged, this, &RecordingStatusStrip::refreshLevel);
    refresh();
}

QString RecordingStatusStrip::stateName() const
{
    // "hidden" follows the recorder alone; a strip hidden by its route still reports recording or
    // paused.
    if (!m_model.recorderState().is(Recorder::State::Case::capturing))
        return QStringLiteral("hidden");
    return m_paused ? QStringLiteral("paused") : QStringLiteral("recording");
}

QString RecordingStatusStrip::elapsedText() const
{
    return m_elapsed->text();
}

bool RecordingStatusStrip::isPaused(const Recorder::State &state)
{
    // A recording with an open pause counts as paused only in the capturing case.
    return state.is(Recorder::State::Case::capturing) && state.recording() && state.recording()->isPaused();
}

double RecordingStatusStrip::elapsedSeconds(const Recorder::State &state, Date now)
{
    const Recording *recording = state.recording();
    if (!recording)
        return 0;
    // An ended recording measures up to its end, so its time stops growing. For example, a start
    // at 100 s, now at 190 s and 30 paused seconds give 60.
    const Date end = recording->endedAt.value_or(now);
    const double seconds = end.secondsSinceReferenceDate() - recording->startedAt.secondsSinceReferenceDate()
        - recording->pausedSeconds(now);
    // A negative result or NaN gives 0.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

QString RecordingStatusStrip::elapsedText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("00:00");
    // The clamp keeps the cast within long long. Truncation drops fractions, so 59.9 shows
    // "00:59", and 4503 gives "75:03".
    const auto whole = static_cast<long long>(std::min(seconds, 9.0e15));
    return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

float RecordingStatusStrip::level(const Recorder::Levels &levels)
{
    // A source missing from levels counts as 0, so one live source alone drives the meter.
    return std::max(levels.value(SourceKind::systemAudio, 0.0f), levels.value(SourceKind::microphone, 0.0f));
}

void RecordingStatusStrip::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // Only the time is redrawn; visibility and the symbol do not depend on the clock.
    refreshElapsed();
}

void RecordingStatusStrip::setShownOnRoute(bool shown)
{
    m_shownOnRoute = shown;
    // refresh recomputes visibility from the new flag together with the capturing state.
    refresh();
}

void RecordingStatusStrip::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The label is updated before the timer starts, so a strip shown after a pause in ticking
    // never shows a stale time.
    refreshElapsed();
    m_second.start();
}

void RecordingStatusStrip::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_second.stop();
}

bool RecordingStatusStrip::event(QEvent *event)
{
    // The base handler runs first. On a palette change the symbol pixmap is then rebuilt in the
    // new scheme's colour.
    const bool handled = QWidget::event(event);
    // The symbol is a pixmap in the scheme's colour: a scheme switched while running redraws it.
    if (event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return handled;
}

void RecordingStatusStrip::refresh()
{
    const auto &state = m_model.recorderState();
    const bool capturing = state.is(Recorder::State::Case::capturing);
    m_paused = isPaused(state);
    // A paused strip draws an amber pause symbol and a recording one draws a red record symbol.
    // The pixmap is made at the widget's device pixel ratio.
    const auto appearance = CapturePalette::appearance(QApplication::palette());
    m_symbol->setPixmap(Symbol::pixmap(m_paused ? Symbol::Name::pauseFilled : Symbol::Name::recordFilled, 12,
        m_paused ? CapturePalette::amber(appearance) : CapturePalette::red(appearance), devicePixelRatioF()));
    refreshElapsed();
    refreshLevel();
    // Visibility is set last. Showing the strip fires showEvent, which starts the timer, and
    // hiding it stops the timer.
    setVisible(m_shownOnRoute && capturing);
}

void RecordingStatusStrip::refreshElapsed()
{
    const QString elapsed = elapsedText(elapsedSeconds(m_model.recorderState(), m_clock()));
    m_elapsed->setText(elapsed);
    // Read as one element: the state, the time and the meter.
    setAccessibleName((m_paused ? QStringLiteral("Paused") : QStringLiteral("Recording")) + QStringLiteral(", ")
        + elapsed + QStringLiteral(", ") + m_meter->accessibleName());
}

void RecordingStatusStrip::refreshLevel()
{
    m_meter->setLevel(level(m_model.levels()));
}

} // namespace velmora
