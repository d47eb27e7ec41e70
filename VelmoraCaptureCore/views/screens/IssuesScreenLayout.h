#pragma once

#include <QString>

namespace velmora {

/// Which parts of the issues screen show, from the number of stranded files and of problem groups.
struct IssuesScreenLayout
{
    static inline const QString strandedHeader = QStringLiteral("Recordings needing attention");
    static inline const QString problemsHeader = QStringLiteral("Recent problems");
    static inline const QString allGoodText = QStringLiteral("Everything looks good.");
    static inline const QString footnote = QStringLiteral("Only covers since Velmora Capture last started.");

    bool showsStrandedSection = false;
    bool showsProblemsHeader = false;
    bool showsProblemRows = false;
    bool showsAllGood = false;
    bool showsFootnote = false;
    /// One above each row and one after the last, in each listed section.
    int dividers = 0;

    static IssuesScreenLayout make(int strandedCount, int groupCount);

    friend bool operator==(const IssuesScreenLayout &, const IssuesScreenLayout &) = default;
};

} // namespace velmora
