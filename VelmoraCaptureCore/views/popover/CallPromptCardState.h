#pragma once

#include <QString>

#include <optional>

namespace velmora {

struct CallPrompt;

/// What the call prompt card shows for the coordinator's prompt: its headline with an icon, the one
/// button that declines it, and for some prompts a line of explanation.
struct CallPromptCardState
{
    enum class Kind { start, stop };

    /// The facts of a prompt the card needs, whatever type the coordinator carries them in.
    struct Prompt
    {
        Kind kind = Kind::start;
        /// The prompt's own headline, shown as it stands.
        QString title;
        bool isBrowser = false;
        bool isPaused = false;
    };

    QString headline;
    QString symbol;
    QString buttonTitle;
    std::optional<QString> explanation;

    static CallPromptCardState make(const Prompt &prompt);
    /// The facts of the coordinator's prompt.
    static Prompt prompt(const CallPrompt &prompt);
};

} // namespace velmora
