/*
 * Builds what the account screen shows from the popover's account inputs, and turns plan ids into
 * display titles. The unsent note depends only on pending recordings, so it shows even when signed
 * out; every other part needs an account name.
 */
#include "VelmoraCaptureCore/views/popover/AccountViewState.h"

#include "VelmoraCaptureCore/service/UsageCap.h"

namespace velmora {

AccountViewState AccountViewState::make(const Inputs &inputs)
{
    AccountViewState view;
    view.showsUnsentNote = inputs.hasUnsentRecordings;
    if (!inputs.accountName)
        return view;
    view.accountName = inputs.accountName;
    view.showsSimulatedLabel = inputs.isSuperuser && inputs.hasOverride;
    const auto &summary = inputs.effectiveSummary;
    // A plan shows only with a subscription and a plan id. The meter is added only when
    // UsageCap::from yields a cap.
    if (summary && summary->has_subscription && summary->plan) {
        Plan plan;
        plan.title = planTitle(*summary->plan);
        if (const auto cap = UsageCap::from(summary))
            plan.meter = UsageMeterState::make(*cap);
        view.plan = plan;
    }
    view.showsSignOut = true;
    return view;
}

QString AccountViewState::planTitle(const QString &plan)
{
    if (plan == QLatin1String("tavro"))
        return QStringLiteral("Tavro");
    if (plan == QLatin1String("quillane"))
        return QStringLiteral("Quillane");
    // First letter of each word upper case, the rest lower case, independent of the user's locale.
    QString title;
    title.reserve(plan.size());
    // Each whitespace character starts a new word, e.g. "gold  PLUS" gives "Gold  Plus" with both
    // spaces kept.
    bool wordStart = true;
    for (const QChar c : plan) {
        if (c.isSpace()) {
            title += c;
            wordStart = true;
            continue;
        }
        title += wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return title;
}

} // namespace velmora
