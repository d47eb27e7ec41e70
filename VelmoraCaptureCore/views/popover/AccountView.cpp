/*
 * Shows the popover's account screen: who is signed in, a simulated-plan note, the plan with its
 * usage meter and manage link, a sign-out button, or a not-signed-in message, plus a note about
 * unsent recordings. The constructor builds every widget once; refresh, run at the end of it and
 * on each PopoverModel::changed, turns the model's values into an AccountViewState and then only
 * shows, hides and fills those widgets.
 */
#include "VelmoraCaptureCore/views/popover/AccountView.h"

#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"
#include "VelmoraCaptureCore/views/popover/PopoverModel.h"
#include "VelmoraCaptureCore/views/popover/UsageMeter.h"
#include "VelmoraCaptureCore/views/popover/UsageStripState.h"
#include "VelmoraCaptureCore/views/popover/WebAppLink.h"

#include <QVBoxLayout>

namespace velmora {

namespace {

// A column with no outer margins, installed as owner's layout.
QVBoxLayout *column(QWidget *owner, int gap)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    return layout;
}

CaptureLabel *label(const QString &text, TextStyle::Font font, ContentTone tone, const QString &name)
{
    // Labels made here have no parent until a layout places them.
    auto *made = new CaptureLabel(text, font, CaptureLabel::Layout::wrapping);
    made->setObjectName(name);
    applyTone(*made, tone);
    return made;
}

} // namespace

AccountView::AccountView(PopoverModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_open([](const QUrl &url) { WebAppLink::open(url); })
    , m_signedIn(new QWidget)
    , m_name(label({}, TextStyle::Font::callout, ContentTone::primary, QStringLiteral("accountName")))
    , m_simulated(label(AccountViewState::simulatedLabel, TextStyle::Font::caption, ContentTone::amber,
          QStringLiteral("simulatedPlan")))
    , m_plan(new QWidget)
    , m_planTitle(label({}, TextStyle::Font::callout, ContentTone::primary, QStringLiteral("planTitle")))
    , m_meter(new UsageMeter)
    , m_manage(new CaptureButton(CaptureButton::Style::link, UsageStripState::manageTitle))
    , m_signOut(new CaptureButton(CaptureButton::Style::secondary, AccountViewState::signOutTitle))
    , m_notSignedIn(label(AccountViewState::notSignedIn, TextStyle::Font::callout, ContentTone::secondary,
          QStringLiteral("notSignedIn")))
    , m_unsent(label(
          AccountViewState::unsentNote, TextStyle::Font::caption, ContentTone::secondary, QStringLiteral("unsentNote")))
{
    setObjectName(QStringLiteral("accountView"));
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The property holds the state name, while the drawn symbol is the enumeration value that name
    // maps to in Symbol::named.
    m_simulated->setProperty("symbol", QStringLiteral("wrench.adjustable"));
    m_simulated->setSymbol(Symbol::Name::wrench);
    m_manage->setObjectName(QStringLiteral("managePlan"));
    m_manage->setTextStyle(TextStyle::Font::callout);
    fitLinkTitle(*m_manage);
    m_manage->setToolTip(UsageStripState::manageToolTip);
    m_signOut->setObjectName(QStringLiteral("signOut"));

    auto *who = new QWidget;
    auto *whoColumn = column(who, 2);
    whoColumn->addWidget(label(AccountViewState::signedInTitle, TextStyle::Font::caption, ContentTone::tertiary,
        QStringLiteral("signedInAs")));
    whoColumn->addWidget(m_name);

    auto *planColumn = column(m_plan, 2);
    planColumn->addWidget(label(
        AccountViewState::planHeader, TextStyle::Font::caption, ContentTone::tertiary, QStringLiteral("planHeader")));
    planColumn->addWidget(m_planTitle);
    planColumn->addSpacing(4);
    planColumn->addWidget(m_meter);
    planColumn->addSpacing(2);
    planColumn->addWidget(m_manage, 0, Qt::AlignLeading);

    auto *signedIn = column(m_signedIn, 12);
    signedIn->addWidget(who);
    signedIn->addWidget(m_simulated);
    signedIn->addWidget(m_plan);
    signedIn->addWidget(m_signOut);

    auto *screen = column(this, 12);
    screen->addWidget(m_signedIn);
    screen->addWidget(m_notSignedIn);
    screen->addWidget(m_unsent);
    screen->addStretch(1);

    // m_open defaults to WebAppLink::open in the initialiser list; the check keeps an emptied
    // handler from being called.
    connect(m_manage, &QAbstractButton::clicked, this, [this] {
        if (m_open)
            m_open(ServiceLinks::accountURL());
    });
    // Signing out is left to the model; the view itself changes only through refresh.
    connect(m_signOut, &QAbstractButton::clicked, this, [this] { m_model.signOut(); });
    connect(&model, &PopoverModel::changed, this, &AccountView::refresh);
    refresh();
}

QString AccountView::stateName() const
{
    // Reads the last refresh, not the model, so it matches what is on screen.
    return m_shown.accountName ? QStringLiteral("signedIn") : QStringLiteral("signedOut");
}

void AccountView::refresh()
{
    m_shown = AccountViewState::make({ m_model.accountName(), m_model.hasPendingRecordings(), m_model.isSuperuser(),
        m_model.isPlanSimulated(), m_model.effectiveSummary() });
    // Exactly one of the signed-in part and the not-signed-in message is visible.
    m_signedIn->setVisible(m_shown.accountName.has_value());
    m_notSignedIn->setVisible(!m_shown.accountName);
    m_name->setText(m_shown.accountName.value_or(QString()));
    m_simulated->setVisible(m_shown.showsSimulatedLabel);
    m_plan->setVisible(m_shown.plan.has_value());
    if (m_shown.plan) {
        m_planTitle->setText(m_shown.plan->title);
        if (m_shown.plan->meter) {
            // The cap comes from the model's summary, read again here; when none can be made, the
            // meter keeps the usage it last showed.
            const auto cap = UsageCap::from(m_model.effectiveSummary());
            if (cap)
                m_meter->setUsage(*cap);
        }
        // Only reached with a plan; without one the whole plan part is already hidden.
        m_meter->setVisible(m_shown.plan->meter.has_value());
    }
    // The sign-out button and the unsent note each follow their own flag in the state,
    // independently of each other.
    m_signOut->setVisible(m_shown.showsSignOut);
    m_unsent->setVisible(m_shown.showsUnsentNote);
}

} // namespace velmora
