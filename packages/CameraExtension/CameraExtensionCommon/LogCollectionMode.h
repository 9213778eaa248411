#pragma once

namespace CameraExtensionCommon {

// How the extension's log lines reach the application.
enum class LogCollectionMode {
  push,  // the extension sets "logg" to batches of lines on its own schedule
  pull,  // a client asks for one line at a time
};

}  // namespace CameraExtensionCommon
