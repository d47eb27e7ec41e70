#pragma once

#include "VelmoraCaptureCore/model/Recording.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

/// What quitting would interrupt, as the confirmation before quitting says it.
class QuitWarning
{
public:
    QuitWarning() = delete;

    /// The text for the first of: a paused capture, a running one, a mix, stored visits awaiting upload;
    /// none when quitting interrupts nothing. Of the visits awaiting upload, only those of signedInAccount
    /// count (none: nobody is signed in, and all of them count): another account's wait for that account
    /// to sign in, whatever the next launch does.
    static std::optional<QString> text(bool paused, bool recording, bool processing, const QList<Recording> &pending,
        const std::optional<QString> &signedInAccount);
};

} // namespace velmora
