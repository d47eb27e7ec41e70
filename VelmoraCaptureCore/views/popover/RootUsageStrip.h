#pragma once

#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/UsageCap.h"
#include "VelmoraCaptureCore/views/popover/UsageStripState.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class CapsuleMeter;
class CaptureButton;
class CaptureLabel;

/// The transcription hours left this period, on the root screen: warns from 90 % of the plan, says
/// plainly when the limit is reached and what that means for new visits, and offers the plan's page.
class RootUsageStrip : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)
    Q_PROPERTY(QString tone READ toneName)

public:
    struct Shown
    {
        UsageCap usage;
        bool isSimulated = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };
    using LinkOpener = std::function<void(const QUrl &)>;

    /// The usage the root screen shows: none without a summary, without usage or with a limit not above
    /// 0; a negative or not-a-number use counts 0; simulated when a superuser chose a simulated plan.
    static std::optional<Shown> shown(
        const std::optional<API::SubscriptionSummary> &summary, bool isSuperuser, bool planSimulated);

    explicit RootUsageStrip(QWidget *parent = nullptr);
    void set(const Shown &shown);
    const Shown &current() const { return m_shown; }
    const UsageStripState &strip() const { return m_strip; }
    QString stateName() const { return QString::fromLatin1(UsageStripState::levelName(m_strip.level)); }
    QString toneName() const { return QString::fromLatin1(contentToneName(m_strip.tone)); }
    /// Where "Manage plan" hands the account page; the web-app link opener unless a test sets one.
    void setLinkOpener(LinkOpener open) { m_open = std::move(open); }

private:
    Shown m_shown;
    UsageStripState m_strip;
    LinkOpener m_open;
    QWidget *m_block;
    CaptureLabel *m_title;
    CaptureLabel *m_detail;
    CapsuleMeter *m_meter;
    CaptureLabel *m_note;
    CaptureButton *m_manage;
};

} // namespace velmora
