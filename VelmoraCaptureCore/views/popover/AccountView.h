#pragma once

#include "VelmoraCaptureCore/views/popover/AccountViewState.h"

#include <QUrl>
#include <QWidget>

#include <functional>

namespace velmora {

class CaptureButton;
class CaptureLabel;
class PopoverModel;
class UsageMeter;

/// The account screen: who is signed in, the plan and its hours, the plan's page and signing out.
class AccountView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)

public:
    using LinkOpener = std::function<void(const QUrl &)>;

    explicit AccountView(PopoverModel &model, QWidget *parent = nullptr);

    const AccountViewState &shown() const { return m_shown; }
    QString stateName() const;
    /// Where "Manage plan" hands the account page; the web-app link opener unless a test sets one.
    void setLinkOpener(LinkOpener open) { m_open = std::move(open); }

private:
    void refresh();

    PopoverModel &m_model;
    LinkOpener m_open;
    AccountViewState m_shown;
    QWidget *m_signedIn;
    CaptureLabel *m_name;
    CaptureLabel *m_simulated;
    QWidget *m_plan;
    CaptureLabel *m_planTitle;
    UsageMeter *m_meter;
    CaptureButton *m_manage;
    CaptureButton *m_signOut;
    CaptureLabel *m_notSignedIn;
    CaptureLabel *m_unsent;
};

} // namespace velmora
