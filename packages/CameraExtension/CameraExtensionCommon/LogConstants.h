#pragma once

#include <string_view>

namespace CameraExtensionCommon {

struct LogConstants {
  // The value of "logg" after a client asked for a line while the extension does not pull.
  static constexpr std::string_view unsupportedLogCollectionModeMessage =
      "<Pull collection mode not supported by configuration.>";
  // The value of "logg" after a client asked for a line in pull mode and none was queued.
  static constexpr std::string_view noLogMessagesAvailableMessage = "";
  // The extension's line when the sink stream delivered no frame after its retries.
  static constexpr std::string_view bufferRetriesFailed = "No buffer, giving up retries.";
};

}  // namespace CameraExtensionCommon
