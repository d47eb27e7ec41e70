#pragma once

#include "VelmoraCaptureCore/app/SetupStep.h"
#include "VelmoraCaptureCore/views/setup/FirstRunViewState.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

#include <functional>

namespace velmora {

class CaptureButton;
class CaptureLabel;
class FirstRunModel;
class PreflightProblemRow;
class SetupStepRow;
class SetupWindowModel;

/// The whole content of the setup window, exactly 420 × 560: a heading and an introduction, the launch
/// problems, one row per setup step in a scrolling list, and a footer that says whether the required
/// steps are done with a button that closes the window. It refreshes the setup model each time it comes
/// on screen and closes the window when a recording starts.
class FirstRunView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ isReady)

public:
    static constexpr int width = 420;
    static constexpr int height = 560;

    /// The models outlive the view.
    FirstRunView(SetupWindowModel &model, FirstRunModel &setup, std::function<void()> close, QWidget *parent = nullptr);

    FirstRunViewState viewState() const;
    bool isReady() const { return viewState().isReady; }
    SetupStepRow *row(SetupStep step) const;
    QList<PreflightProblemRow *> problemRows() const { return m_problemRows; }
    /// Redraws from the models; for changes that arrive without a signal (a refresh that cleared the
    /// login-item error).
    void redraw();

    /// Awaits the setup model's refresh and then redraws view, if both are still there.
    static QCoro::Task<> refresh(QPointer<FirstRunModel> setup, QPointer<FirstRunView> view);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void recorderChanged();
    void showProblems();

    SetupWindowModel &m_model;
    FirstRunModel &m_setup;
    std::function<void()> m_close;
    bool m_wasCapturing;
    QVBoxLayout *m_list;
    QList<PreflightProblemRow *> m_problemRows;
    QList<SetupStepRow *> m_rows;
    CaptureLabel *m_summary;
    CaptureButton *m_button;
};

} // namespace velmora
