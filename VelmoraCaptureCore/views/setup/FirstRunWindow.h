#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

namespace velmora {

class FirstRunModel;
class FirstRunView;
class SetupWindowModel;

/// Owns the setup window and its setup model: both are built on first use and kept for the life of the
/// application, so that closing the window only hides it. The scene opens it on the first launch
/// (showIfFirstRun) and the settings screen on request (show). Every show records "firstRunShown" and
/// refreshes the setup model, and so does every activation of the window. GUI thread.
class FirstRunWindow : public QObject
{
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Set Up Velmora Capture");
    static inline const QString shownKey = QStringLiteral("firstRunShown");

    /// The model outlives this owner.
    explicit FirstRunWindow(SetupWindowModel &model, QObject *parent = nullptr);
    ~FirstRunWindow() override;

    /// Built on the first call; the same one afterwards.
    FirstRunModel &setupModel();
    /// Opens the window, or brings it back to the front.
    void show();
    /// Opens the window unless it was ever shown; answers whether it opened.
    bool showIfFirstRun();

    /// None before the first show.
    QWidget *window() const { return m_window.get(); }
    FirstRunView *content() const { return m_content; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();

    SetupWindowModel &m_model;
    std::unique_ptr<FirstRunModel> m_setup;
    std::unique_ptr<QWidget> m_window;
    FirstRunView *m_content = nullptr;
};

} // namespace velmora
