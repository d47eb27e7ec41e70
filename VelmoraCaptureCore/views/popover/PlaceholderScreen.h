#pragma once

#include <QWidget>

namespace velmora {

/// Stands where a screen or card of a later step will be: its name, and nothing to do.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT

public:
    explicit PlaceholderScreen(const QString &name, QWidget *parent = nullptr);
};

} // namespace velmora
