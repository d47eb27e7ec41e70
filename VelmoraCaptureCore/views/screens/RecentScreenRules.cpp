/*
 * Maps the feed's state to the recent screen's notice and its empty-list text. Both are pure
 * functions of RecentFeed::State, so they can run again on every state change.
 */
#include "VelmoraCaptureCore/views/screens/RecentScreenRules.h"

namespace velmora {

std::optional<RecentScreenRules::Notice> RecentScreenRules::notice(const RecentFeed::State &state)
{
    using Case = RecentFeed::State::Case;
    switch (state.kind) {
    case Case::signedOut:
        return Notice { ScreenSymbol::signIn, signedOutText, {} };
    case Case::unreachable:
        // The fixed line stays the visible text; the failure held in state.text becomes the tool
        // tip.
        return Notice { ScreenSymbol::offline, unreachableText, state.text };
    case Case::deleteRefused:
        return Notice { ScreenSymbol::warning, RecentFeed::deleteFailedMessage, state.text };
    case Case::idle:
    case Case::loading:
    case Case::loaded:
        break;
    }
    return std::nullopt;
}

QString RecentScreenRules::emptyListText(const RecentFeed::State &state)
{
    return state.kind == RecentFeed::State::Case::loading ? loadingText : emptyText;
}

} // namespace velmora
