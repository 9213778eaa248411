#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::appkit {

// Text with attributes. Headless, only the text (UTF-8) is kept: fonts, colours and paragraph
// styles are read past.
class AttributedString {
 public:
  AttributedString() = default;
  explicit AttributedString(std::string string) : string_(std::move(string)) {}

  const std::string& string() const { return string_; }

  // A rich-text (RTF) document's text: "\par" and "\line" end a line ("\n"), "\tab" is a tab,
  // "\\", "\{" and "\}" stand for themselves, "\'hh" is a Windows-1252 byte, "\uN" a UTF-16
  // unit (its "\ucN" fallback characters skipped; pairs make one character), "\~", "\_",
  // "\emdash", "\endash", "\bullet" and the quote words their characters; line breaks of the
  // source are not text. The header's groups (font, colour and style tables, information,
  // pictures) and every "\*" group are left out, as are all other control words. None for a
  // text that does not begin with "{\rtf" or whose braces do not balance.
  static std::optional<AttributedString> fromRTF(std::string_view document);
  // The RTF document in the file; none when it cannot be read or is no RTF.
  static std::optional<AttributedString> contentsOfRTFFile(const std::filesystem::path& file);

  friend bool operator==(const AttributedString&, const AttributedString&) = default;

 private:
  std::string string_;
};

}  // namespace platform::appkit
