#pragma once

#include <string>

#include "platform/appkit/AttributedString.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

// The text a text view shows.
class TextStorage {
 public:
  const AttributedString& attributedString() const { return text_; }
  const std::string& string() const { return text_.string(); }
  // Replaces the whole content.
  void setAttributedString(AttributedString text) { text_ = std::move(text); }

 private:
  AttributedString text_;
};

// A view of rich text that the user can scroll and select (and edit, when editable).
class TextView : public View {
 public:
  explicit TextView(Rect frame = {}) : View(frame, "NSTextView") {}

  TextStorage& textStorage() { return storage_; }
  const TextStorage& textStorage() const { return storage_; }
  const std::string& string() const { return storage_.string(); }
  void setString(std::string text) { storage_.setAttributedString(AttributedString(std::move(text))); }
  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }

 private:
  TextStorage storage_;
  bool editable_ = true;
};

}  // namespace platform::appkit
