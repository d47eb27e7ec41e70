#pragma once

#include "VelmoraCaptureCore/views/popover/ContentTone.h"

#include <QString>

#include <optional>

namespace velmora {

/// What the sign-in form shows and allows, from the session's phase and error and the form's own
/// fields. Return in the password or code field submits only when the button would: never with an
/// empty field, never over an attempt still running.
struct SignInFormState
{
    enum class Phase { signIn, code };

    struct Inputs
    {
        /// The session waits for a verification code.
        bool codePending = false;
        std::optional<QString> signInError;
        QString email;
        QString password;
        QString code;
        bool isWorking = false;
        /// The last sign-out is not yet saved.
        bool signOutAtRisk = false;
    };

    Phase phase = Phase::signIn;
    /// Sign In in the first phase, Verify in the code phase.
    bool submitEnabled = false;
    QString submitTitle;
    std::optional<QString> progressText;
    std::optional<QString> errorText;
    ContentTone errorTone = ContentTone::red;
    /// Under the form, whatever the phase: why the last sign-out may not hold, and what to do.
    std::optional<QString> signOutNotice;

    static inline const QString emailPlaceholder = QStringLiteral("Email");
    static inline const QString passwordPlaceholder = QStringLiteral("Password");
    static inline const QString codePrompt = QStringLiteral("Enter your verification code");
    static inline const QString codePlaceholder = QStringLiteral("123456");
    /// The way out of the code phase: back to the e-mail and password.
    static inline const QString differentAccountTitle = QStringLiteral("Use a different account");
    static inline const QString signOutAtRiskNotice
        = QStringLiteral("Your sign-out could not be saved yet. If Velmora Capture restarts now, the account that "
                         "signed out may be signed in again. Free up disk space, or check that Velmora Capture can "
                         "write its settings file or its recordings folder.");

    static SignInFormState make(const Inputs &inputs);
    /// Return submits exactly when the phase's button is enabled.
    bool submitsOnReturn() const { return submitEnabled; }
    static const char *phaseName(Phase phase);
};

} // namespace velmora
