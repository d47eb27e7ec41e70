#pragma once

#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"

namespace velmora {

/// Repeated issues shown once: the newest issue of a code and message, and how many there are.
struct IssueGroup
{
    CaptureIssue issue;
    int count = 1;

    /// Groups are identified by their newest issue, so a repeat changes the group.
    bool operator==(const IssueGroup &other) const { return issue.id == other.issue.id && count == other.count; }
};

} // namespace velmora
