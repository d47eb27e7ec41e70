#pragma once

#include "VelmoraCaptureCore/views/popover/PopoverNavigation.h"
#include "VelmoraCaptureCore/views/popover/QuitConfirmation.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class CaptureScrollArea;

class CaptureLabel;
class PopoverFooter;
class PopoverModel;
class RecordingStatusStrip;
class RouteHeader;

/// The popover's one fixed-size column: the header, the recording strip on every screen but the first,
/// the scrolling screen of the current route, and the footer. It owns the navigation and the quit
/// question, drives the level meters with a 20 Hz tick while shown, and starts the stranded-audio scan
/// and an account refresh each time it is shown.
class MenuContentView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString route READ routeName)

public:
    static constexpr int width = 340;
    static constexpr int height = 380;
    static constexpr int tickMilliseconds = 50;

    using Terminate = std::function<void()>;

    /// terminate ends the application; QCoreApplication::quit when empty. The model outlives the view.
    explicit MenuContentView(PopoverModel &model, Terminate terminate = {}, QWidget *parent = nullptr);
    ~MenuContentView() override;

    const PopoverNavigation &navigation() const { return m_nav; }
    QString routeName() const;
    const QuitConfirmation &quitConfirmation() const { return m_quit; }
    bool isTicking() const { return m_tick.isActive(); }
    QWidget *currentScreen() const { return m_screen; }

    /// Shows target; Back then returns to the route shown before.
    void open(CaptureRoute target);
    /// Returns to the remembered route; Back after that leads to the root.
    void goBack();
    /// The footer's Quit.
    void requestQuit();
    /// Route changes are drawn as transitions; off for pictures and tests that look at the end state.
    void setAnimated(bool animated) { m_animated = animated; }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    /// Tab and Shift+Tab go through the controls in the order they are seen.
    bool focusNextPrevChild(bool next) override;
    void hideEvent(QHideEvent *event) override;

private:
    void navigate(PopoverNavigation next);
    QWidget *makeScreen(CaptureRoute route);
    void refreshChrome();
    /// Puts the focus where Return does the screen's main thing, shown by its ring: on the root the
    /// card's default button or the sign-in form's first empty field; elsewhere no control, so that the
    /// first Tab reaches the top of the screen.
    void placeFocus();
    void refreshFooter();
    void terminate();

    PopoverModel &m_model;
    Terminate m_terminate;
    PopoverNavigation m_nav;
    QuitConfirmation m_quit;
    QTimer m_tick;
    bool m_animated = true;
    bool m_shown = false;

    QStackedWidget *m_header;
    RouteHeader *m_routeHeader;
    RecordingStatusStrip *m_strip;
    CaptureScrollArea *m_scroll;
    QWidget *m_stage;
    QVBoxLayout *m_stageLayout;
    QPointer<QWidget> m_screen;
    PopoverFooter *m_footer;
};

} // namespace velmora
