#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CameraExtensionCommon {

// The custom properties of the camera's source stream, named by their four-character codes.
//
//   Property(Property::log).property()      // "4cc_logg_glob_0000", the extension-side name
//   Property(Property::log).selectorName()  // 0x6c6f6767, the application-side selector
class Property {
 public:
  enum class Case {
    streamingClients,  // "scpi": the process identifiers of the source stream's clients
    log,               // "logg": the extension's log lines
  };
  static constexpr Case streamingClients = Case::streamingClients;
  static constexpr Case log = Case::log;

  // Joins the process identifiers of "scpi".
  static constexpr std::string_view streamingClientsSeparator = ",";
  // Joins the lines of one "logg" delivery.
  static constexpr std::string_view logMessagesSeparator = ">//<";

  constexpr Property(Case value) : case_(value) {}

  // Exact, case-sensitive match of "scpi" or "logg"; none for any other text.
  static std::optional<Property> fromRawValue(std::string_view rawValue);

  Case value() const { return case_; }

  // The four-character code.
  std::string_view rawValue() const;
  std::string_view name() const { return rawValue(); }

  // The name under which the extension publishes the property: "4cc_" + code + "_glob_0000"
  // (selector, global scope, element 0).
  std::string property() const;

  // The selector under which clients address the property: the code's four bytes, the first
  // one most significant.
  std::uint32_t selectorName() const { return selectorName(rawValue()); }
  // The same for any code; 0 unless the code is exactly four bytes long.
  static std::uint32_t selectorName(std::string_view code);

  friend bool operator==(const Property&, const Property&) = default;

 private:
  Case case_;
};

// The four-character code of the global scope, 'glob'.
inline constexpr std::uint32_t kPropertyScopeGlobal = 0x676c6f62;
// The main element of a property.
inline constexpr std::uint32_t kPropertyElementMain = 0;

}  // namespace CameraExtensionCommon
