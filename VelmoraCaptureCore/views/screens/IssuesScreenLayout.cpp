/*
 * Works out which parts of the issues screen show, and how many dividers they need, from the
 * counts of stranded files and of problem groups.
 */
#include "VelmoraCaptureCore/views/screens/IssuesScreenLayout.h"

namespace velmora {

IssuesScreenLayout IssuesScreenLayout::make(int strandedCount, int groupCount)
{
    IssuesScreenLayout layout;
    layout.showsStrandedSection = strandedCount > 0;
    layout.showsProblemRows = groupCount > 0;
    layout.showsProblemsHeader = layout.showsStrandedSection && layout.showsProblemRows;
    layout.showsAllGood = !layout.showsStrandedSection && !layout.showsProblemRows;
    layout.showsFootnote = layout.showsAllGood || layout.showsProblemRows;
    if (layout.showsStrandedSection)
        layout.dividers += strandedCount + 1;
    // For example, 2 stranded files and 3 groups give (2 + 1) + (3 + 1) = 7 dividers.
    if (layout.showsProblemRows)
        layout.dividers += groupCount + 1;
    return layout;
}

} // namespace velmora
