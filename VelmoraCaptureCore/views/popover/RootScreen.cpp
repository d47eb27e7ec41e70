/*
 * Lays out the popover's root screen. A padded column holds the card, session check or sign-in
 * form, the preflight problems, the capture fault, the visit failures, a divider and the usage
 * strip. Below it sits an unpadded column of navigation rows. Each model change runs refresh: it
 * picks the branch from the signed-in and restored flags, shows one of the three top widgets, then
 * updates the banners, the usage strip and the rows. Lists go through KeyedRows::show, given the
 * keys in order, a factory and an updater. branchChanged fires when the branch differs from
 * before, and focusHomeChanged relays the card's default-button change on the card branch only.
 */
#include "VelmoraCaptureCore/views/popover/RootScreen.h"

#include "VelmoraCaptureCore/views/kit/BusyIndicator.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/Divider.h"
#include "VelmoraCaptureCore/views/kit/SymbolLabel.h"
#include "VelmoraCaptureCore/views/popover/NavigationRow.h"
#include "VelmoraCaptureCore/views/popover/PopoverModel.h"
#include "VelmoraCaptureCore/views/popover/RecorderCardView.h"
#include "VelmoraCaptureCore/views/popover/RootUsageStrip.h"
#include "VelmoraCaptureCore/views/popover/SignInView.h"
#include "VelmoraCaptureCore/views/setup/PreflightProblemRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr int spacing = 12;

QVBoxLayout *column(int gap)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    return layout;
}

// Joins the kind's number and the key with a colon. Two problems with the same kind and key give
// the same text, so the map below keeps only the later one.
QString problemKey(const LaunchPreflight::Problem &problem)
{
    return QString::number(int(problem.code.kind)) + QLatin1Char(':') + problem.code.key;
}

} // namespace

// Each KeyedRows is built on the layout declared just before it in the class, so that declaration
// order must stay.
RootScreen::RootScreen(PopoverModel &model, std::function<void(CaptureRoute)> open, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_open(std::move(open))
    , m_card(new RecorderCardView(model))
    , m_checking(new QWidget)
    , m_signIn(new SignInView(model.signInSession()))
    , m_preflightColumn(column(spacing))
    , m_preflightRows(m_preflightColumn)
    , m_fault(new SymbolLabel(Symbol::Name::warningFilled, CapturePalette::Color::red, TextStyle::Font::callout))
    , m_failureColumn(column(spacing))
    , m_failureLabels(m_failureColumn)
    , m_usage(new RootUsageStrip)
    , m_rowColumn(column(0))
    , m_rows(m_rowColumn)
{
    setObjectName(QStringLiteral("rootScreen"));
    m_card->setObjectName(QStringLiteral("recorderCard"));
    m_checking->setObjectName(QStringLiteral("checkingSession"));
    m_signIn->setObjectName(QStringLiteral("signIn"));
    m_fault->setObjectName(QStringLiteral("captureFault"));

    auto *checkingRow = new QHBoxLayout(m_checking);
    checkingRow->setContentsMargins(0, 0, 0, 0);
    checkingRow->setSpacing(8);
    checkingRow->addWidget(new BusyIndicator(14), 0, Qt::AlignVCenter);
    auto *checkingText = new CaptureLabel(QStringLiteral("Checking your session…"));
    checkingText->setTone(TextStyle::Tone::secondary);
    checkingRow->addWidget(checkingText, 0, Qt::AlignVCenter);
    checkingRow->addStretch(1);

    // Rows reach into the side padding with their highlight; everything else keeps to the column.
    auto *outer = column(spacing);
    // outer becomes the screen's layout; the sub-layouts are adopted by addLayout.
    setLayout(outer);
    auto *padded = column(spacing);
    // The side margins equal the rows' highlight reach, so padded content lines up with the row
    // text while the highlights reach the edges.
    padded->setContentsMargins(NavigationRow::highlightReach, 0, NavigationRow::highlightReach, 0);
    padded->addWidget(m_card);
    padded->addWidget(m_checking);
    padded->addWidget(m_signIn);
    padded->addLayout(m_preflightColumn);
    padded->addWidget(m_fault);
    padded->addLayout(m_failureColumn);
    padded->addWidget(new Divider);
    padded->addWidget(m_usage);
    outer->addLayout(padded);
    outer->addLayout(m_rowColumn);
    outer->addStretch(1);

    // A default-button change on a hidden card is dropped; focusHome would not return it anyway.
    connect(m_card, &RecorderCardView::defaultButtonChanged, this, [this] {
        if (m_branch == Branch::recorderCard)
            emit focusHomeChanged();
    });
    connect(&model, &PopoverModel::changed, this, &RootScreen::refresh);
    refresh();
}

RootScreen::Branch RootScreen::branch(bool signedIn, bool sessionRestored)
{
    // A signed-in user always gets the card. Signed out, a restored session shows the form;
    // otherwise the session check stays up.
    if (signedIn)
        return Branch::recorderCard;
    return sessionRestored ? Branch::signIn : Branch::checkingSession;
}

QList<CaptureRoute> RootScreen::rows() const
{
    return m_rows.keys();
}

NavigationRow *RootScreen::row(CaptureRoute route) const
{
    // The cast holds because refreshRows' factory creates only NavigationRow widgets for these
    // keys.
    return static_cast<NavigationRow *>(m_rows.row(route));
}

QWidget *RootScreen::focusHome() const
{
    switch (m_branch) {
    case Branch::signIn:
        return m_signIn->firstEmptyField();
    case Branch::recorderCard:
        return m_card->defaultButton();
    case Branch::checkingSession:
        break;
    }
    return nullptr;
}

void RootScreen::refresh()
{
    // The previous branch is kept so branchChanged fires only on a real change, not on every model
    // update.
    const Branch before = m_branch;
    m_branch = branch(m_model.isSignedIn(), m_model.isSessionRestored());
    m_card->setVisible(m_branch == Branch::recorderCard);
    m_checking->setVisible(m_branch == Branch::checkingSession);
    m_signIn->setVisible(m_branch == Branch::signIn);
    refreshBanner();
    const auto usage
        = RootUsageStrip::shown(m_model.effectiveSummary(), m_model.isSuperuser(), m_model.isPlanSimulated());
    if (usage)
        m_usage->set(*usage);
    // The strip hides when shown returns no value, and keeps its last contents while hidden.
    m_usage->setVisible(usage.has_value());
    refreshRows();
    if (m_branch != before)
        emit branchChanged();
}

void RootScreen::refreshBanner()
{
    // Preflight problems, identified by their code.
    const auto problems = m_model.preflightProblems();
    // codes keeps the model's order, which becomes the rows' order, and byCode lets both callbacks
    // find a problem by its key.
    QList<QString> codes;
    QMap<QString, LaunchPreflight::Problem> byCode;
    for (const auto &problem : problems) {
        codes << problemKey(problem);
        byCode.insert(codes.last(), problem);
    }
    m_preflightRows.show<PreflightProblemRow>(
        codes, [&](const QString &code) { return new PreflightProblemRow(byCode.value(code)); },
        [&](PreflightProblemRow *row, const QString &code) { row->set(byCode.value(code)); });

    const auto fault = m_model.captureFault();
    m_fault->setText(fault.value_or(QString()));
    m_fault->setVisible(fault.has_value());

    // Visit failures, identified by the issue's id.
    const auto failures = m_model.visitFailures();
    QList<QUuid> ids;
    QMap<QUuid, CaptureIssue> byID;
    for (const auto &issue : failures) {
        ids << issue.id;
        byID.insert(issue.id, issue);
    }
    // New labels start as amber warnings; the updater then sets the symbol from the severity on
    // every pass.
    m_failureLabels.show<SymbolLabel>(
        ids,
        [](const QUuid &) {
            auto *label
                = new SymbolLabel(Symbol::Name::warning, CapturePalette::Color::amber, TextStyle::Font::callout);
            label->setObjectName(QStringLiteral("visitFailure"));
            return label;
        },
        [&](SymbolLabel *label, const QUuid &id) {
            // The id always comes from the same failures list, so the lookup finds the issue.
            const CaptureIssue &issue = byID[id];
            if (issue.severity == CaptureIssue::Severity::failed)
                label->setSymbol(Symbol::Name::errorFilled, CapturePalette::Color::red);
            else
                label->setSymbol(Symbol::Name::warning, CapturePalette::Color::amber);
            label->setText(issue.message);
        });
}

void RootScreen::refreshRows()
{
    // The count is read once and serves both to choose the rows (any attention at all) and to
    // title them.
    const int count = m_model.attentionCount();
    m_rows.show<NavigationRow>(
        captureRouteRootRows(m_model.isSignedIn(), m_model.hasPendingRecordings(), count > 0),
        [this](CaptureRoute route) {
            // An empty open function turns the row's click into nothing.
            auto *row = new NavigationRow({}, [this, route] {
                if (m_open)
                    m_open(route);
            });
            row->setObjectName(QStringLiteral("row-") + captureRouteName(route));
            return row;
        },
        [count](NavigationRow *row, CaptureRoute route) { row->setTitle(captureRouteTitle(route, count)); });
}

} // namespace velmora
