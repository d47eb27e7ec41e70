#pragma once

#include <QCoroTask>
#include <QString>

namespace velmora {

/// Posts the global shortcut's notice: one desktop notification, each post replacing the last.
class ShortcutNoticePosting
{
public:
    virtual ~ShortcutNoticePosting() = default;
    /// True when the desktop's notification server took the notice; false otherwise. Throws nothing.
    virtual QCoro::Task<bool> post(QString title, QString body) = 0;
};

} // namespace velmora
