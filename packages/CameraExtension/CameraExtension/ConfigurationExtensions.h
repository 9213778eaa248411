#pragma once

#include "packages/CameraExtension/CameraExtensionCommon/Configuration.h"
#include "platform/coremediaio/ExtensionProperties.h"
#include "platform/coremediaio/Time.h"

namespace CameraExtension {

using CameraExtensionCommon::Configuration;

// The format description of the configuration's codec and resolution. Throws ConfigurationError.
CameraExtensionCommon::CMVideoFormatDescription videoDescription(const Configuration& configuration);

// 1 / frameRate: value 1 at timescale frameRate. A frame rate outside a positive 32-bit integer
// ends the process.
platform::coremediaio::Time frameDuration(const Configuration& configuration);

// The one stream format: videoDescription, frameDuration as both the longest and the shortest
// frame duration, no list of valid durations. Throws ConfigurationError.
platform::coremediaio::ExtensionStreamFormat videoStreamFormat(const Configuration& configuration);

}  // namespace CameraExtension
