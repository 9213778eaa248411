/*
 * Falls back in order: title alone without an application, name alone, then both, as in "Editor -
 * Notes".
 */
#include "app/ScreenShare/ScreenShareSource.h"

namespace SCWindowExtensions {

std::optional<std::string> displayTitle(const SCWindow& window) {
  if (!window.owningApplication) return window.title;
  const std::string& name = window.owningApplication->applicationName;
  if (!window.title || *window.title == name) return name;
  return name + " - " + *window.title;
}

}  // namespace SCWindowExtensions
