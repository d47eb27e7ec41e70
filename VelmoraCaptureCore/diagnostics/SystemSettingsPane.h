#pragma once

namespace velmora {

/// The desktop settings pages the application can open for the user.
enum class SystemSettingsPane { microphone, systemAudioRecording, loginItems, notifications };

} // namespace velmora
