#pragma once

#include "VelmoraCaptureCore/diagnostics/IssueGroup.h"
#include "VelmoraCaptureCore/diagnostics/IssueRemedy.h"
#include "VelmoraCaptureCore/service/RecentEntry.h"
#include "VelmoraCaptureCore/views/screens/ScreenSymbol.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class ScreenFormats;

/// What one problem group's row shows and offers.
struct IssueRowContent
{
    /// The one remedy link of a row: a settings page (with where it is), the recordings folder, or a
    /// new delivery sweep.
    struct Remedy
    {
        IssueRemedy remedy;
        /// Where the settings page is; empty for the other remedies.
        QString pathText;
        QString buttonTitle;
        friend bool operator==(const Remedy &, const Remedy &) = default;
    };

    QString message;
    ScreenSymbol symbol = ScreenSymbol::warning;
    bool isFailure = false;
    QString timeText;
    /// The concerned visit's title while the recent list holds it.
    std::optional<QString> visitTitle;
    /// A preflight problem's remedy text.
    std::optional<QString> preflightRemedy;
    std::optional<Remedy> remedy;

    /// The latest time, and " ×N" for a group of two or more.
    static QString timeAndCountText(const IssueGroup &group, const ScreenFormats &formats);
    /// The title of the first entry whose id is the issue's "visit" value ("Recording" when untitled).
    static std::optional<QString> visitTitleFor(const CaptureIssue &issue, const QList<RecentEntry> &entries);
    static QString settingsPathText(SystemSettingsPane pane);
    /// Where to go, for a desktop with no settings program that could open the page.
    static QString settingsInstruction(SystemSettingsPane pane);
    static std::optional<Remedy> remedyFor(const CaptureIssue &issue);
    static IssueRowContent make(
        const IssueGroup &group, const QList<RecentEntry> &entries, const ScreenFormats &formats);
};

} // namespace velmora
