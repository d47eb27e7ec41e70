#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace velmora {

class CaptureLabel;

/// The header line of every screen but the root: a back chevron in a 22-pixel square and the title.
class RouteHeader : public QWidget
{
    Q_OBJECT

public:
    RouteHeader(const QString &title, std::function<void()> back, QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    void setBack(std::function<void()> back) { m_back = std::move(back); }

private:
    CaptureLabel *m_title;
    std::function<void()> m_back;
};

} // namespace velmora
