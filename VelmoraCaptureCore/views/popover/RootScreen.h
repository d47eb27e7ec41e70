#pragma once

#include "VelmoraCaptureCore/views/kit/KeyedRows.h"
#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"

#include <QUuid>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

class CaptureLabel;
class NavigationRow;
class PopoverModel;
class RecorderCardView;
class RootUsageStrip;
class SignInView;
class SymbolLabel;

/// The popover's first screen: the capture card, the sign-in form or the session check; the problems
/// that need attention now; the transcription hours; and the rows that lead to the other screens. Its
/// parts are kept and updated in place, rows and labels by identity, so that whatever a part holds
/// (typed text, an open question) survives a change of the model.
class RootScreen : public QWidget
{
    Q_OBJECT

public:
    enum class Branch { recorderCard, checkingSession, signIn };

    RootScreen(PopoverModel &model, std::function<void(CaptureRoute)> open, QWidget *parent = nullptr);

    /// Signed in decides first; the check matters only while signed out.
    static Branch branch(bool signedIn, bool sessionRestored);
    Branch currentBranch() const { return m_branch; }
    QList<CaptureRoute> rows() const;
    NavigationRow *row(CaptureRoute route) const;
    /// Where the focus rests when the user has put it nowhere: the sign-in form's first empty field
    /// while the form shows, the card's default button while the card does; none otherwise.
    QWidget *focusHome() const;

signals:
    /// The card, the session check or the sign-in form took the place of another.
    void branchChanged();
    /// The card's default button became another one while the branch stayed.
    void focusHomeChanged();

private:
    void refresh();
    void refreshBanner();
    void refreshRows();

    PopoverModel &m_model;
    std::function<void(CaptureRoute)> m_open;
    Branch m_branch = Branch::checkingSession;
    RecorderCardView *m_card;
    QWidget *m_checking;
    SignInView *m_signIn;
    QVBoxLayout *m_preflightColumn;
    KeyedRows<QString> m_preflightRows;
    SymbolLabel *m_fault;
    QVBoxLayout *m_failureColumn;
    KeyedRows<QUuid> m_failureLabels;
    RootUsageStrip *m_usage;
    QVBoxLayout *m_rowColumn;
    KeyedRows<CaptureRoute> m_rows;
};

} // namespace velmora
