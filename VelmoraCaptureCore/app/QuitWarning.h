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
    /// then, when signOutUnsaved, that the sign-out may not hold; none when quitting interrupts nothing. Of
    /// the visits awaiting upload, only those of signedInAccount count (none: nobody is signed in, and all
    /// of them count): another account's wait for that account to sign in, whatever the next launch does.
    static std::optional<QString> text(bool paused, bool recording, bool processing, const QList<Recording> &pending,
        const std::optional<QString> &signedInAccount, bool signOutUnsaved);

    static inline const QString signOutUnsavedText
        = QStringLiteral("Your sign-out is not saved yet. If you quit now, the account that signed out may be "
                         "signed in again the next time you open the app.");
};

} // namespace velmora
