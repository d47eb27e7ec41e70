#include "VelmoraCaptureCore/views/popover/MenuContentView.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/views/popover/DeveloperSection.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/CaptureScrollArea.h"
#include "VelmoraCaptureCore/views/kit/KeyboardFocus.h"
#include "VelmoraCaptureCore/views/kit/MotionPreference.h"
#include "VelmoraCaptureCore/views/popover/AccountView.h"
#include "VelmoraCaptureCore/views/popover/NavigationRow.h"
#include "VelmoraCaptureCore/views/popover/PlaceholderScreen.h"
#include "VelmoraCaptureCore/views/popover/PopoverFooter.h"
#include "VelmoraCaptureCore/views/popover/PopoverModel.h"
#include "VelmoraCaptureCore/views/popover/RecordingStatusStrip.h"
#include "VelmoraCaptureCore/views/popover/RootScreen.h"
#include "VelmoraCaptureCore/views/popover/RouteHeader.h"
#include "VelmoraCaptureCore/views/popover/RouteTransition.h"
#include "VelmoraCaptureCore/views/screens/IssuesView.h"
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "VelmoraCaptureCore/views/screens/SettingsView.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr int padding = 16;
constexpr int spacing = 12;
constexpr int headerHeight = 22;
/// The route area reaches this far into the leading padding, so that row highlights are not cut.
constexpr int routeReach = 6;
/// The route area's trailing gutter: the row highlights reach into it and the thin scroll bar is drawn in
/// it, so that the content never narrows. It lies in the trailing padding, and the parts above and below
/// the route area keep out of it, so that every control ends at the same edge.
constexpr int gutter = 12;
/// Room on the trailing side of the route area, less what rows reach into it.
constexpr int routeTrailing = gutter - NavigationRow::highlightReach;
static_assert(routeTrailing >= CaptureScrollArea::barWidth);

QLayout *inset(QWidget *widget)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(routeReach, 0, gutter, 0);
    layout->addWidget(widget);
    return layout;
}

} // namespace

MenuContentView::MenuContentView(PopoverModel &model, Terminate terminate, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_terminate(std::move(terminate))
    , m_header(new QStackedWidget)
    , m_routeHeader(new RouteHeader({}, [this] { goBack(); }))
    , m_strip(new RecordingStatusStrip(model))
    , m_scroll(new CaptureScrollArea)
    , m_stage(new QWidget)
    , m_stageLayout(new QVBoxLayout(m_stage))
    , m_footer(new PopoverFooter)
{
    setObjectName(QStringLiteral("menuContent"));
    setFixedSize(width, height);

    auto *rootTitle = new CaptureLabel(QStringLiteral("Velmora Capture"), TextStyle::Font::headline);
    rootTitle->setObjectName(QStringLiteral("rootTitle"));
    m_header->setObjectName(QStringLiteral("header"));
    m_header->addWidget(rootTitle);
    m_header->addWidget(m_routeHeader);
    m_header->setFixedHeight(headerHeight);

    m_scroll->setObjectName(QStringLiteral("routeArea"));
    m_stage->setAutoFillBackground(false);
    m_stageLayout->setContentsMargins(0, 0, routeTrailing, 0);
    m_stageLayout->setSpacing(0);
    m_scroll->setContent(m_stage);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding - routeReach, padding, padding - gutter, padding);
    column->setSpacing(spacing);
    column->addLayout(inset(m_header));
    column->addLayout(inset(m_strip));
    column->addWidget(m_scroll, 1);
    column->addLayout(inset(m_footer));

    m_tick.setInterval(tickMilliseconds);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] { m_model.refreshLevels(); });

    connect(m_footer, &PopoverFooter::quitRequested, this, &MenuContentView::requestQuit);
    connect(m_footer, &PopoverFooter::keepRunningRequested, this, [this] {
        m_quit.keepRunning();
        refreshFooter();
    });
    connect(m_footer, &PopoverFooter::quitAnywayRequested, this, &MenuContentView::terminate);
    connect(&model, &PopoverModel::changed, this, [this] {
        m_quit.warningChanged(m_model.quitWarning().has_value());
        refreshFooter();
    });

    m_stageLayout->addStretch(1);
    m_screen = makeScreen(m_nav.route);
    m_stageLayout->insertWidget(0, m_screen);
    refreshChrome();
    refreshFooter();
}

MenuContentView::~MenuContentView() = default;

QString MenuContentView::routeName() const
{
    return captureRouteName(m_nav.route);
}

void MenuContentView::open(CaptureRoute target)
{
    navigate(m_nav.opening(target));
}

void MenuContentView::goBack()
{
    navigate(m_nav.goingBack());
}

void MenuContentView::navigate(PopoverNavigation next)
{
    const CaptureRoute from = m_nav.route;
    m_nav = next;
    if (next.route == from)
        return;

    const bool transition = m_animated && isVisible();
    QPixmap leaving;
    if (transition)
        leaving = m_scroll->viewport()->grab();
    if (m_screen) {
        // Held here while the screen goes, Qt would hand the focus on to whatever control comes next.
        if (m_screen->isAncestorOf(window()->focusWidget()))
            KeyboardFocus::place(*this);
        m_stageLayout->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = makeScreen(next.route);
    m_stageLayout->insertWidget(0, m_screen);
    m_screen->show();
    m_scroll->verticalScrollBar()->setValue(0);
    refreshChrome();
    placeFocus();
    if (transition) {
        m_stage->layout()->activate();
        const QPixmap entering = m_scroll->viewport()->grab();
        new RouteTransition(
            m_scroll->viewport(), leaving, from, entering, next.route, MotionPreference::shared().reducesMotion());
    }
}

QWidget *MenuContentView::makeScreen(CaptureRoute route)
{
    QWidget *screen = nullptr;
    if (route == CaptureRoute::root) {
        auto *root = new RootScreen(m_model, [this](CaptureRoute target) { open(target); });
        connect(root, &RootScreen::branchChanged, this, &MenuContentView::placeFocus);
        // The card's default that comes (End once a capture runs) takes a focus that rests on the
        // screen, so that the button Return presses shows its ring; a control the user chose keeps it.
        connect(root, &RootScreen::focusHomeChanged, this, [this] {
            const QWidget *focused = window()->focusWidget();
            if (!focused || focused == this || !focused->isVisible() || !focused->isEnabled())
                placeFocus();
        });
        screen = root;
    } else if (route == CaptureRoute::account) {
        screen = new AccountView(m_model);
        screen->setContentsMargins(NavigationRow::highlightReach, 0, NavigationRow::highlightReach, 0);
    } else if (route == CaptureRoute::recent && m_model.recentScreenModel()) {
        screen = new RecentView(*m_model.recentScreenModel());
    } else if (route == CaptureRoute::issues && m_model.issuesScreenModel()) {
        screen = new IssuesView(*m_model.issuesScreenModel());
    } else if (route == CaptureRoute::settings && m_model.settingsModel()) {
        SettingsView::Actions actions;
        actions.issueCount = m_model.attentionCount();
        actions.presentFirstRun = [this] { m_model.presentFirstRun(); };
        actions.navigate = [this](CaptureRoute target) { open(target); };
        if (AppModel *app = m_model.appModel())
            actions.developerSection = [app] { return new DeveloperSection(app->developer(), app->account()); };
        screen = new SettingsView(*m_model.settingsModel(), std::move(actions));
    } else {
        // The screens of these routes arrive with later steps.
        screen = new PlaceholderScreen(captureRouteTitle(route, 0) + QStringLiteral(" screen"));
        screen->setContentsMargins(NavigationRow::highlightReach, 0, NavigationRow::highlightReach, 0);
    }
    screen->setObjectName(QStringLiteral("screen-") + captureRouteName(route));
    return screen;
}

void MenuContentView::refreshChrome()
{
    const bool root = m_nav.route == CaptureRoute::root;
    m_header->setCurrentIndex(root ? 0 : 1);
    // The header never counts issues.
    m_routeHeader->setTitle(captureRouteTitle(m_nav.route, 0));
    m_strip->setShownOnRoute(!root);
}

void MenuContentView::refreshFooter()
{
    const auto warning = m_model.quitWarning();
    m_footer->present(m_model.isUpdateWaiting(), m_quit.showsConfirmation(warning.has_value()) ? warning : std::nullopt,
        m_model.appVersion());
}

void MenuContentView::requestQuit()
{
    switch (m_quit.requestQuit(m_model.quitWarning().has_value())) {
    case QuitConfirmation::Outcome::terminate:
        terminate();
        return;
    case QuitConfirmation::Outcome::confirm:
    case QuitConfirmation::Outcome::unchanged:
        refreshFooter();
        return;
    }
}

void MenuContentView::terminate()
{
    if (m_terminate)
        m_terminate();
    else
        QCoreApplication::quit();
}

void MenuContentView::placeFocus()
{
    QWidget *home = this;
    if (auto *root = qobject_cast<RootScreen *>(m_screen.data()))
        if (QWidget *field = root->focusHome())
            home = field;
    KeyboardFocus::place(*home);
}

bool MenuContentView::focusNextPrevChild(bool next)
{
    QWidget *focused = window()->focusWidget();
    if (focused && isAncestorOf(focused) && !(focused->isVisibleTo(this) && focused->isEnabled())) {
        // The focused control went, not by the user's hand (hidden, disabled, its screen replaced):
        // the focus goes back to the screen's place for it, not on to whatever follows, which may be
        // Quit.
        placeFocus();
        return true;
    }
    return KeyboardFocus::step(*this, next);
}

bool MenuContentView::event(QEvent *event)
{
    // Activated again after its focused control went meanwhile, the window would give the focus to
    // the first control Qt made.
    if (event->type() == QEvent::WindowActivate) {
        const QWidget *focused = window()->focusWidget();
        if (!focused || !focused->isVisible() || !focused->isEnabled())
            placeFocus();
    }
    return QWidget::event(event);
}

void MenuContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opened, the focus rests where Return does the screen's main thing, the card's default showing
    // its ring; a field being typed into keeps it.
    const QWidget *focused = window()->focusWidget();
    if (!focused || !focused->isVisible() || !focused->testAttribute(Qt::WA_InputMethodEnabled))
        placeFocus();
    if (m_shown)
        return;
    m_shown = true;
    m_tick.start();
    m_model.scanStrandedAudio();
    m_model.refreshAccount();
    refreshFooter();
}

void MenuContentView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!m_shown)
        return;
    m_shown = false;
    m_tick.stop();
    for (auto *transition : m_scroll->viewport()->findChildren<RouteTransition *>(Qt::FindDirectChildrenOnly))
        delete transition;
    m_quit.popoverClosed();
    refreshFooter();
}

} // namespace velmora
