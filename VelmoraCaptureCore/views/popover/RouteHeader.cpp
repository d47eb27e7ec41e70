/*
 * Draws the header row of every non-root screen: a 22-pixel back button painted as a centred
 * chevron, then the title label, then a stretch that keeps both at the left. A click on the button
 * calls the back callback held by RouteHeader. setBack can replace that callback after
 * construction, and an empty callback makes the click do nothing.
 */
#include "VelmoraCaptureCore/views/popover/RouteHeader.h"

#include "VelmoraCaptureCore/views/kit/ButtonKeys.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace velmora {

namespace {

/// A plain, bezel-less button whose whole square takes clicks.
class BackButton : public QAbstractButton
{
public:
    explicit BackButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        // Tab focus only, so a mouse click does not leave the focus ring drawn on the chevron.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(QStringLiteral("Back"));
        setObjectName(QStringLiteral("back"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Half opacity while pressed is the only press feedback, since no bezel is drawn.
        painter.setOpacity(isDown() ? 0.5 : 1.0);
        const QColor color = QApplication::palette().color(QPalette::WindowText);
        const int size = 14;
        // (22 − 14) / 2 = 4, so the 14-pixel chevron sits 4 pixels in from each edge; the device
        // pixel ratio keeps it sharp on high-density screens.
        painter.drawPixmap((width() - size) / 2, (height() - size) / 2,
            Symbol::pixmap(Symbol::Name::chevronLeft, size, color, devicePixelRatioF()));
        if (hasFocus())
            FocusRing::paint(painter, QRectF(rect()), 4, QApplication::palette());
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // ButtonKeys::pressOnReturn sees the key first; only keys it declines reach the default
        // button handling.
        if (!ButtonKeys::pressOnReturn(*this, event))
            QAbstractButton::keyPressEvent(event);
    }
};

} // namespace

RouteHeader::RouteHeader(const QString &title, std::function<void()> back, QWidget *parent)
    : QWidget(parent)
    , m_title(new CaptureLabel(title, TextStyle::Font::headline))
    , m_back(std::move(back))
{
    setObjectName(QStringLiteral("routeHeader"));
    m_title->setObjectName(QStringLiteral("headerTitle"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *button = new BackButton(this);
    // m_back is read at click time, so a callback set later through setBack takes effect.
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_back)
            m_back();
    });
    row->addWidget(button);
    row->addWidget(m_title);
    row->addStretch(1);
}

QString RouteHeader::title() const
{
    return m_title->text();
}

void RouteHeader::setTitle(const QString &title)
{
    m_title->setText(title);
}

} // namespace velmora
