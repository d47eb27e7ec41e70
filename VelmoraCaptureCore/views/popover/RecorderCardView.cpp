/*
 * Builds the recorder card's widgets once, then redraws them from PopoverModel. Each model change
 * rebuilds a RecorderCardState from the recorder state, the starting flag and the clock. refresh
 * then shows or hides the elapsed line, the finishing note, the meters, the call prompt and one of
 * two button rows. While a capture runs and the card is visible, a single-shot timer re-arms
 * itself just past each whole elapsed second; showing the card restarts it and hiding stops it.
 * Clicks and Return end in run, which forwards to the model's capture calls, and every handler
 * reads the last built state from m_shown.
 */
#include "VelmoraCaptureCore/views/popover/RecorderCardView.h"

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/LevelMeter.h"
#include "VelmoraCaptureCore/views/kit/SymbolLabel.h"
#include "VelmoraCaptureCore/views/popover/CallPromptCard.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/popover/DeliveryStatusLine.h"
#include "VelmoraCaptureCore/views/popover/PopoverModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// A margin-free vertical layout installed on owner, with gap pixels between items.
QVBoxLayout *column(QWidget *owner, int gap)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    return layout;
}

// The button is made without a parent; the layout it is later added to reparents it into the card.
CaptureButton *button(CaptureButton::Style style, const QString &name)
{
    auto *made = new CaptureButton(style);
    made->setObjectName(name);
    return made;
}

// The title doubles as the accessible name, and symbol and isDefault are also stored as dynamic
// properties, so they can be read by name. updateGeometry is called because new text can change
// the button's size hint.
void present(CaptureButton &target, const RecorderCardState::Button &button)
{
    target.setText(button.title);
    target.setAccessibleName(button.title);
    target.setProperty("symbol", button.symbol);
    target.setSymbol(Symbol::named(button.symbol));
    target.setProperty("isDefault", button.isDefault);
    target.updateGeometry();
    target.update();
}

} // namespace

// Every child is created unparented and adopted by the layouts below, so the card owns all of them
// once the constructor ends. The prompt and delivery callbacks capture this and call the model
// directly.
RecorderCardView::RecorderCardView(PopoverModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_clock([] { return Date::now(); })
    , m_elapsed(new SymbolLabel(Symbol::Name::recordFilled, CapturePalette::Color::red, TextStyle::Font::body))
    , m_finishing(new CaptureLabel(QStringLiteral("Finishing up…")))
    , m_meters(new QWidget)
    , m_patient(new LevelMeter(RecorderCardState::meterLabel(SourceKind::systemAudio)))
    , m_you(new LevelMeter(RecorderCardState::meterLabel(SourceKind::microphone)))
    , m_prompt(new CallPromptCard([this] { m_model.declineCallPrompt(); }))
    , m_startRow(new QWidget)
    , m_startVisit(button(CaptureButton::Style::primary, QStringLiteral("startVisit")))
    , m_dictate(button(CaptureButton::Style::secondary, QStringLiteral("dictate")))
    , m_captureButtons(new QWidget)
    , m_end(button(CaptureButton::Style::primary, QStringLiteral("endRecording")))
    , m_pauseResume(button(CaptureButton::Style::secondary, QStringLiteral("pauseResume")))
    , m_delivery(new DeliveryStatusLine([this] { m_model.retryDelivery(); }))
{
    setObjectName(QStringLiteral("recorderCard"));
    m_elapsed->setObjectName(QStringLiteral("elapsed"));
    m_finishing->setObjectName(QStringLiteral("finishing"));
    // The property keeps the symbol's name as a string next to the drawn symbol, as present does
    // for buttons.
    m_finishing->setProperty("symbol", QStringLiteral("gearshape.2"));
    m_finishing->setSymbol(Symbol::Name::gear);
    applyTone(*m_finishing, ContentTone::secondary);
    m_patient->setObjectName(QStringLiteral("meter-systemAudio"));
    m_you->setObjectName(QStringLiteral("meter-microphone"));

    // System audio sits above the microphone; refresh only hides or shows each meter and never
    // reorders them.
    auto *meters = column(m_meters, 6);
    meters->addWidget(m_patient);
    meters->addWidget(m_you);

    auto *startRow = new QHBoxLayout(m_startRow);
    startRow->setContentsMargins(0, 0, 0, 0);
    startRow->setSpacing(8);
    startRow->addWidget(m_startVisit, 1, Qt::AlignVCenter);
    startRow->addWidget(m_dictate, 1, Qt::AlignVCenter);

    auto *captureButtons = column(m_captureButtons, 12);
    captureButtons->addWidget(m_end);
    captureButtons->addWidget(m_pauseResume);

    auto *card = column(this, 12);
    card->addWidget(m_elapsed);
    card->addWidget(m_finishing);
    card->addWidget(m_meters);
    card->addWidget(m_prompt);
    card->addWidget(m_startRow);
    card->addWidget(m_captureButtons);
    card->addWidget(m_delivery);

    connect(m_startVisit, &QAbstractButton::clicked, this, [this] { run(RecorderCardState::Action::startVisit); });
    connect(m_dictate, &QAbstractButton::clicked, this, [this] { run(RecorderCardState::Action::startDictation); });
    connect(m_end, &QAbstractButton::clicked, this, [this] { run(RecorderCardState::Action::stop); });
    // The choice is made at click time from m_shown: a paused capture resumes, and any other state
    // pauses.
    connect(m_pauseResume, &QAbstractButton::clicked, this, [this] {
        run(m_shown.status == RecorderCardState::Status::paused ? RecorderCardState::Action::resume
                                                                : RecorderCardState::Action::pause);
    });
    // Return presses the default button of the card's window when no control has the focus; a
    // disabled button ignores it.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        // WindowShortcut lets Return and Enter work anywhere in the card's window, not only when
        // the card has focus.
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, key] { pressDefault(key); });
        m_returnShortcuts << shortcut;
    }

    // The timer is single-shot because each tick computes its own wait to the next second
    // boundary; a plain one-second repeat would keep whatever offset it started with.
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &RecorderCardView::refreshElapsed);
    connect(&model, &PopoverModel::changed, this, &RecorderCardView::refresh);
    connect(&model, &PopoverModel::levelsChanged, this, &RecorderCardView::refreshLevels);
    // Draws the card before the model's first change signal.
    refresh();
}

void RecorderCardView::setClock(Clock clock)
{
    // The card refreshes at once so that the shown state and the next tick use the new clock.
    m_clock = std::move(clock);
    refresh();
}

void RecorderCardView::refresh()
{
    m_shown = RecorderCardState::make(m_model.recorderState(), m_model.isStarting(), m_clock());
    const bool capturing = m_shown.isCapturing();

    m_elapsed->setVisible(capturing);
    m_elapsed->setText(m_shown.statusText);
    if (capturing)
        m_elapsed->setSymbol(m_shown.status == RecorderCardState::Status::paused ? Symbol::Name::pauseFilled
                                                                                 : Symbol::Name::recordFilled,
            paletteColor(m_shown.statusTone));
    m_finishing->setVisible(m_shown.status == RecorderCardState::Status::finishing);

    // The container hides when the state lists no meters; each meter shows only if its kind is in
    // the list.
    m_meters->setVisible(!m_shown.meters.empty());
    const auto shows = [&](SourceKind kind) {
        return std::find(m_shown.meters.begin(), m_shown.meters.end(), kind) != m_shown.meters.end();
    };
    m_patient->setVisible(shows(SourceKind::systemAudio));
    m_you->setVisible(shows(SourceKind::microphone));
    // A redraw can reveal a meter, so it must get the current level now rather than wait for the
    // next levelsChanged.
    refreshLevels();

    const auto prompt = m_model.callPrompt();
    if (prompt)
        m_prompt->setPrompt(*prompt);
    m_prompt->setVisible(prompt.has_value());

    // The buttons that stay come before the others go: a focused button that goes hands the focus to
    // the card's default, which must be there by then.
    if (capturing) {
        m_captureButtons->setVisible(true);
        m_startRow->setVisible(false);
    } else {
        m_startRow->setVisible(true);
        m_captureButtons->setVisible(false);
    }
    // Both rows read buttons at index 0 and 1, so make must supply at least two buttons in either
    // case; at throws std::out_of_range otherwise.
    if (capturing) {
        present(*m_end, m_shown.buttons.at(0));
        present(*m_pauseResume, m_shown.buttons.at(1));
    } else {
        present(*m_startVisit, m_shown.buttons.at(0));
        present(*m_dictate, m_shown.buttons.at(1));
    }
    // Only the start row follows buttonsEnabled; the capture row stays enabled here while
    // capturing.
    m_startRow->setEnabled(m_shown.buttonsEnabled || capturing);
    m_delivery->setStatus(m_model.deliveryStatus());
    // The tick is scheduled after the visibility updates, since scheduleTick reads isVisible and
    // the capture state.
    scheduleTick();
    // The pointer comparison also counts a change between a button and none, so a null result
    // emits too.
    if (QWidget *now = defaultButton(); now != m_lastDefault) {
        m_lastDefault = now;
        emit defaultButtonChanged();
    }
}

QWidget *RecorderCardView::defaultButton() const
{
    CaptureButton *button = m_shown.isCapturing() ? m_end : m_startVisit;
    // isVisibleTo(this) judges visibility relative to the card, so the answer holds even while the
    // card itself is hidden.
    return button->isVisibleTo(this) && button->isEnabled() ? button : nullptr;
}

void RecorderCardView::refreshLevels()
{
    const auto &levels = m_model.levels();
    m_patient->setLevel(RecorderCardState::level(levels, SourceKind::systemAudio));
    m_you->setLevel(RecorderCardState::level(levels, SourceKind::microphone));
}

void RecorderCardView::refreshElapsed()
{
    // The whole state is rebuilt but only the text is applied; the other widgets wait for the next
    // refresh.
    m_shown = RecorderCardState::make(m_model.recorderState(), m_model.isStarting(), m_clock());
    m_elapsed->setText(m_shown.statusText);
    scheduleTick();
}

int RecorderCardView::nextTickMilliseconds() const
{
    if (!m_shown.isCapturing())
        return -1;
    // The elapsed time is read fresh from the model and clock rather than from m_shown, which may
    // be up to one tick old.
    const double elapsed = RecorderCardState::elapsedSeconds(m_model.recorderState(), m_clock());
    // Just past the next whole second of the capture, so the label never shows a second twice or skips one.
    const double untilNext = std::floor(elapsed) + 1.0 - elapsed;
    // For example, an elapsed time of 12.3 s leaves 0.7 s, which gives about 701 ms. A whole 12.0
    // s gives 1001 ms. The extra millisecond lands the tick after the boundary, not on it.
    return int(std::ceil(untilNext * 1000.0)) + 1;
}

void RecorderCardView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // refreshElapsed also calls scheduleTick, which starts the timer now that isVisible is true.
    refreshElapsed();
}

void RecorderCardView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The once-a-second redraw lives only while the card is on screen.
    m_tick.stop();
}

void RecorderCardView::scheduleTick()
{
    const int wait = nextTickMilliseconds();
    // A negative wait means no capture. A hidden card also stops, because hideEvent alone cannot
    // stop a tick armed later by refresh.
    if (wait < 0 || !isVisible()) {
        m_tick.stop();
        return;
    }
    m_tick.start(wait);
}

void RecorderCardView::run(RecorderCardState::Action action)
{
    // Each action maps to exactly one model call; the card changes nothing itself and waits for
    // the model's changed signal.
    switch (action) {
    case RecorderCardState::Action::startVisit:
        m_model.startCapture(CaptureMode::visit);
        return;
    case RecorderCardState::Action::startDictation:
        m_model.startCapture(CaptureMode::dictation);
        return;
    case RecorderCardState::Action::stop:
        m_model.stopCapture();
        return;
    case RecorderCardState::Action::pause:
        m_model.pauseCapture();
        return;
    case RecorderCardState::Action::resume:
        m_model.resumeCapture();
        return;
    }
}

void RecorderCardView::pressDefault(Qt::Key key)
{
    // The shortcut sees the key before the focused control does: hand it on, so that Return presses
    // the button that shows the focus.
    QWidget *focused = QApplication::focusWidget();
    // The key is forwarded only to a visible widget in this window that accepts Tab focus.
    // Anything else falls through to the card's own default button.
    if (focused && focused->window() == window() && focused->isVisible() && (focused->focusPolicy() & Qt::TabFocus)) {
        // A key sent from here passes the shortcuts again: they stand aside meanwhile.
        for (QShortcut *shortcut : std::as_const(m_returnShortcuts))
            shortcut->setEnabled(false);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(focused, &press);
        for (QShortcut *shortcut : std::as_const(m_returnShortcuts))
            shortcut->setEnabled(true);
        return;
    }
    // The same button that defaultButton names, but isVisible here requires it to be on screen.
    CaptureButton *target = m_shown.isCapturing() ? m_end : m_startVisit;
    if (target->isVisible() && target->isEnabled())
        target->click();
}

} // namespace velmora
