#pragma once

#include <memory>
#include <string>

#include "platform/appkit/Image.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

// A push button: a title, whether it is enabled, and an action sent to its target (along the
// responder chain without one) when it is clicked.
class Button : public View {
 public:
  explicit Button(Rect frame = {}) : View(frame, "NSButton") {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // A transparent button draws nothing and still takes clicks.
  bool isTransparent() const { return transparent_; }
  void setTransparent(bool transparent) { transparent_ = transparent; }
  // The key that presses the button ("\r" for Return, "\x1b" for Escape); empty for none.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }

  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  // Held weakly.
  std::shared_ptr<ActionTarget> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<ActionTarget> target) { target_ = std::move(target); }

  // A click by the user: sends the action with the button as sender when the button is
  // enabled. False when nothing was performed.
  bool performClick();

 private:
  std::string title_;
  std::shared_ptr<Image> image_;
  bool enabled_ = true;
  bool transparent_ = false;
  std::string keyEquivalent_;
  std::string action_;
  std::weak_ptr<ActionTarget> target_;
};

}  // namespace platform::appkit
