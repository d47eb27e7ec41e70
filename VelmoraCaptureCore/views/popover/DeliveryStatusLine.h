#pragma once

#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/views/popover/DeliveryStatusText.h"

#include <QWidget>

#include <functional>

namespace velmora {

class CaptureButton;
class CaptureLabel;

/// The foot of the recorder card: what delivery is doing with finished recordings. Takes no room while
/// delivery is idle; after a failure that will be retried it offers to retry at once.
class DeliveryStatusLine : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)
    Q_PROPERTY(QString tone READ toneName)

public:
    /// retry: runs a delivery sweep now.
    explicit DeliveryStatusLine(std::function<void()> retry, QWidget *parent = nullptr);

    void setStatus(const DeliveryCoordinator::Status &status);
    const DeliveryStatusText &shown() const { return m_shown; }
    QString stateName() const { return QString::fromLatin1(DeliveryStatusText::kindName(m_shown.kind)); }
    QString toneName() const { return QString::fromLatin1(contentToneName(m_shown.tone)); }

private:
    std::function<void()> m_retry;
    DeliveryStatusText m_shown;
    CaptureLabel *m_text;
    CaptureLabel *m_reason;
    CaptureButton *m_retryButton;
};

} // namespace velmora
