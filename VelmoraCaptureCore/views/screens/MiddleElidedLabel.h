#pragma once

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

namespace velmora {

/// A one-line kit label that cuts a long text in the middle, keeping its beginning and its end (file
/// names, whose ends tell them apart).
class MiddleElidedLabel : public CaptureLabel
{
    Q_OBJECT
    Q_PROPERTY(QString shownText READ shownText)

public:
    explicit MiddleElidedLabel(const QString &text, TextStyle::Font font, QWidget *parent = nullptr);

    /// The text as drawn at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
