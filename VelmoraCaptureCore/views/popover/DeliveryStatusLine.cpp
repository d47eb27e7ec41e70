/*
 * Builds the delivery footer as a column of three widgets (the status text, a secondary-toned
 * reason and a Retry Now button) and keeps them in step with DeliveryStatusText. setStatus turns a
 * coordinator status into the text to show, then sets visibility, symbol, tone and reason from it.
 * The constructor ends by applying the idle status, so a new line starts hidden.
 */
#include "VelmoraCaptureCore/views/popover/DeliveryStatusLine.h"

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"

#include <QVBoxLayout>

namespace velmora {

DeliveryStatusLine::DeliveryStatusLine(std::function<void()> retry, QWidget *parent)
    : QWidget(parent)
    , m_retry(std::move(retry))
    , m_text(new CaptureLabel({}, TextStyle::Font::callout, CaptureLabel::Layout::wrapping))
    , m_reason(new CaptureLabel({}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
    , m_retryButton(new CaptureButton(CaptureButton::Style::secondary, QStringLiteral("Retry Now")))
{
    setObjectName(QStringLiteral("deliveryStatus"));
    m_text->setObjectName(QStringLiteral("deliveryText"));
    m_reason->setObjectName(QStringLiteral("deliveryReason"));
    m_retryButton->setObjectName(QStringLiteral("retryNow"));
    m_retryButton->setTextStyle(TextStyle::Font::callout);
    applyTone(*m_reason, ContentTone::secondary);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_text);
    column->addWidget(m_reason);
    column->addWidget(m_retryButton);
    // The callback is checked at click time, so an empty retry function makes the button do
    // nothing.
    connect(m_retryButton, &QAbstractButton::clicked, this, [this] {
        if (m_retry)
            m_retry();
    });
    setStatus(DeliveryCoordinator::Status::idle());
}

void DeliveryStatusLine::setStatus(const DeliveryCoordinator::Status &status)
{
    m_shown = DeliveryStatusText::make(status);
    // Showing a widget without a parent would open it as a window of its own.
    const bool visible = m_shown.kind != DeliveryStatusText::Kind::hidden;
    // A hidden status always hides the widget; a visible one is shown only once the widget sits in
    // a parent.
    if (parentWidget() || !visible)
        setVisible(visible);
    m_text->setText(m_shown.text);
    m_text->setProperty("symbol", m_shown.symbol);
    m_text->setSymbol(Symbol::named(m_shown.symbol));
    applyTone(*m_text, m_shown.tone);
    // Without a reason the row is hidden so it takes no space, and its text is cleared to an empty
    // string.
    m_reason->setVisible(m_shown.reason.has_value());
    m_reason->setText(m_shown.reason.value_or(QString()));
    m_retryButton->setVisible(m_shown.offersRetry);
}

} // namespace velmora
