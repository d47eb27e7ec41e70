#pragma once

namespace velmora {

/// The quit flow of the popover's footer: Quit terminates at once unless quitting would interrupt or
/// lose work, in which case it asks first. The question is withdrawn when the popover closes and when
/// the warning clears, so that it never reappears unasked.
struct QuitConfirmation
{
    enum class Outcome { terminate, confirm, unchanged };

    bool confirming = false;

    Outcome requestQuit(bool hasWarning)
    {
        if (!hasWarning)
            return Outcome::terminate;
        if (confirming)
            return Outcome::unchanged;
        confirming = true;
        return Outcome::confirm;
    }
    void keepRunning() { confirming = false; }
    void warningChanged(bool hasWarning)
    {
        if (!hasWarning)
            confirming = false;
    }
    void popoverClosed() { confirming = false; }
    bool showsConfirmation(bool hasWarning) const { return confirming && hasWarning; }
};

} // namespace velmora
