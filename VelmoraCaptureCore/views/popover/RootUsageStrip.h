#pragma once

#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/UsageCap.h"

#include <QWidget>

#include <optional>

namespace velmora {

/// The transcription hours of the root screen. Its drawing belongs to a later step; for now it stands
/// as a placeholder, built only for a known usage with a limit above 0.
class RootUsageStrip : public QWidget
{
    Q_OBJECT

public:
    struct Shown
    {
        UsageCap usage;
        bool isSimulated = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    /// The usage the root screen shows: none without a summary, without usage or with a limit not above
    /// 0; a negative or not-a-number use counts 0; simulated when a superuser chose a simulated plan.
    static std::optional<Shown> shown(
        const std::optional<API::SubscriptionSummary> &summary, bool isSuperuser, bool planSimulated);

    explicit RootUsageStrip(QWidget *parent = nullptr);
    void set(const Shown &shown);
    const Shown &current() const { return m_shown; }

private:
    Shown m_shown;
};

} // namespace velmora
