/*
 * Derives everything the sign-in form shows from its inputs in one pass. The phase comes from
 * codePending and decides the submit title and the field checked for emptiness. A running attempt
 * disables submit and adds progress text. The error and the sign-out notice are passed through in
 * either phase.
 */
#include "VelmoraCaptureCore/views/popover/SignInFormState.h"

namespace velmora {

SignInFormState SignInFormState::make(const Inputs &inputs)
{
    SignInFormState form;
    form.phase = inputs.codePending ? Phase::code : Phase::signIn;
    // Emptiness is judged on the text as typed: spaces count as filled.
    if (form.phase == Phase::signIn) {
        form.submitTitle = QStringLiteral("Sign In");
        // With e-mail "a" and an empty password, submit is off; with both filled but an attempt
        // running, it is off too.
        form.submitEnabled = !inputs.email.isEmpty() && !inputs.password.isEmpty() && !inputs.isWorking;
    } else {
        form.submitTitle = QStringLiteral("Verify");
        form.submitEnabled = !inputs.code.isEmpty() && !inputs.isWorking;
    }
    if (inputs.isWorking)
        form.progressText
            = form.phase == Phase::code ? QStringLiteral("Checking your code…") : QStringLiteral("Signing in…");
    // The session's error is shown unchanged in both phases.
    form.errorText = inputs.signInError;
    if (inputs.signOutAtRisk)
        form.signOutNotice = signOutAtRiskNotice;
    return form;
}

const char *SignInFormState::phaseName(Phase phase)
{
    return phase == Phase::code ? "code" : "signIn";
}

} // namespace velmora
