#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/Geometry.h"

namespace platform::appkit {

class Window;

enum class EventType {
  leftMouseDown,
  leftMouseUp,
  rightMouseDown,
  rightMouseUp,
  mouseMoved,
  mouseEntered,
  mouseExited,
  keyDown,
  keyUp,
  flagsChanged,
  applicationDefined,
};

// Modifier keys held during an event, as bits of Event::modifierFlags.
enum ModifierFlags : std::uint64_t {
  capsLockKeyMask = 1u << 16,
  shiftKeyMask = 1u << 17,  // 0x20000
  controlKeyMask = 1u << 18,
  optionKeyMask = 1u << 19,
  commandKeyMask = 1u << 20,
};

// One input event as the application dispatches it. Events come from the code that stands for
// the window server: tests, and the run loop's own sources.
struct Event {
  EventType type = EventType::applicationDefined;
  std::uint64_t modifierFlags = 0;
  // The window the event is for; none for an event of the application itself.
  std::weak_ptr<Window> window;
  // The characters of a key event, without modifiers applied ("q" for Command-Q).
  std::string characters;
  Point locationInWindow;
  // For a mouse event: 1 for a single click, 2 for the second click of a double click, and so on.
  int clickCount = 0;
  // Free for an application-defined event.
  std::int64_t data1 = 0;

  static Event mouseDown(Point locationInWindow, int clickCount, std::weak_ptr<Window> window,
                         std::uint64_t modifierFlags = 0) {
    Event event;
    event.type = EventType::leftMouseDown;
    event.locationInWindow = locationInWindow;
    event.clickCount = clickCount;
    event.window = std::move(window);
    event.modifierFlags = modifierFlags;
    return event;
  }

  static Event keyDown(std::string characters, std::uint64_t modifierFlags = 0, std::weak_ptr<Window> window = {}) {
    Event event;
    event.type = EventType::keyDown;
    event.characters = std::move(characters);
    event.modifierFlags = modifierFlags;
    event.window = std::move(window);
    return event;
  }
  static Event applicationDefined(std::int64_t data1, std::uint64_t modifierFlags = 0,
                                  std::weak_ptr<Window> window = {}) {
    Event event;
    event.data1 = data1;
    event.modifierFlags = modifierFlags;
    event.window = std::move(window);
    return event;
  }
};

}  // namespace platform::appkit
