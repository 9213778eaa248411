#pragma once

#include "platform/avfoundation/CaptureDevice.h"
#include "platform/screencapturekit/ShareableContent.h"

#include <optional>
#include <string>
#include <variant>

using SCDisplay = platform::screencapturekit::Display;
using SCWindow = platform::screencapturekit::Window;
using AVCaptureDevice = platform::avfoundation::CaptureDevice;

namespace ScreenShare {

// What the user may share: a display, a window or a capture device. Two sources are equal when
// they are of one kind and their platform values are equal (a display by identifier and frame, a
// window by identifier, title and application name, a device by every field).
using Source = std::variant<SCDisplay, SCWindow, AVCaptureDevice>;

}  // namespace ScreenShare

namespace SCWindowExtensions {

// The label of a window in the picker and its sort key: the owning application's name, with
// " - " and the title when there is a title other than that name; the title alone without an
// owning application (none with neither).
std::optional<std::string> displayTitle(const SCWindow& window);

}  // namespace SCWindowExtensions
