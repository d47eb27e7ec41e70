#pragma once

#include "VelmoraCaptureCore/diagnostics/SystemSettingsPane.h"

namespace velmora {

/// What the issues screen offers for an issue: a settings pane, the recordings folder, or a new upload.
class IssueRemedy
{
public:
    enum class Kind { settings, recordingsFolder, retryUpload };

    static IssueRemedy settings(SystemSettingsPane pane) { return IssueRemedy(Kind::settings, pane); }
    static IssueRemedy recordingsFolder() { return IssueRemedy(Kind::recordingsFolder); }
    static IssueRemedy retryUpload() { return IssueRemedy(Kind::retryUpload); }

    Kind kind() const { return m_kind; }
    /// The pane to open; meaningful for `settings` only.
    SystemSettingsPane pane() const { return m_pane; }

    bool operator==(const IssueRemedy &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::settings || m_pane == other.m_pane);
    }

private:
    explicit IssueRemedy(Kind kind, SystemSettingsPane pane = SystemSettingsPane::microphone)
        : m_kind(kind)
        , m_pane(pane)
    {
    }

    Kind m_kind;
    SystemSettingsPane m_pane;
};

} // namespace velmora
