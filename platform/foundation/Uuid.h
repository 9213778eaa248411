#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// A 128-bit universally unique identifier.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil identifier (all zero).
  Uuid() = default;
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A new random (version 4) identifier from the system's random source.
  static Uuid random();

  // The canonical 36-character form, 8-4-4-4-12 hexadecimal digits joined by "-", in either
  // letter case; anything else (braces, blanks, a missing or misplaced "-") gives none.
  static std::optional<Uuid> parse(std::string_view text);

  // The canonical form in upper case, for example "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string string() const;

  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace platform::foundation

template <>
struct std::hash<platform::foundation::Uuid> {
  std::size_t operator()(const platform::foundation::Uuid& uuid) const noexcept;
};
