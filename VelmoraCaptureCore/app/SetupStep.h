#pragma once

#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace velmora {

/// The steps of the first-run setup, in the order the setup window shows them. The first three are
/// required before recording.
enum class SetupStep { signIn, microphone, systemAudio, notifications, launchAtLogin, hotkey };

using SetupStatuses = QMap<SetupStep, SetupStatus>;

/// Every step, in order.
const QList<SetupStep> &allSetupSteps();
/// The steps that must be satisfied before recording: sign in, microphone, system audio.
const QList<SetupStep> &requiredSetupSteps();
/// The case name, e.g. "systemAudio".
QString caseName(SetupStep step);
/// The required steps, in order, whose status in statuses is missing or not satisfied.
QList<SetupStep> stillNeeded(const SetupStatuses &statuses);
/// The help text shown under a step whose status asks the user to act in the desktop's settings.
std::optional<QString> remedyText(SetupStep step, SetupStatus status);

} // namespace velmora
