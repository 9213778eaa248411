#pragma once

#include "packages/Common/BaseError.h"
#include "platform/foundation/Url.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Extended attributes of files, on the named item itself: a symbolic link is not followed and
// a folder's entries are not touched. Any thread.
namespace URLExtensions {

namespace XAttr {

// The download quarantine mark. Linux keeps attributes of unprivileged programs in the "user."
// namespace and refuses the bare name.
inline constexpr const char* kQuarantineAttributeName = "user.com.apple.quarantine";

// Domain "Error"; the code is the case's place (0 to 3).
class Error : public Common::BaseErrorWithAssociatedValues<Error> {
 public:
  struct noFileURL {
    std::string url;
  };
  struct failedCreatingPath {};
  struct failedCreatingName {};
  struct failedWithErrno {
    std::int32_t code = 0;
    std::string message;
  };
  using Case = std::variant<noFileURL, failedCreatingPath, failedCreatingName, failedWithErrno>;

  template <class C>
  requires std::is_constructible_v<Case, C> Error(C c) : case_(std::move(c)) {}

  static const std::vector<Error>& allCases();
  std::optional<std::string_view> caseName() const override;
  // "Not a file URL: <url>", "Failed to create a path value.", "Failed to create a name value."
  // or "Failed with: <the system's description> (<errno>)".
  std::string errorMessage() const override;
  const Case& errorCase() const { return case_; }

 private:
  Case case_;
};

}  // namespace XAttr

// Whether the item has the attribute. False when it has none (ENODATA) and, with one log line,
// when its file system keeps no user attributes (ENOTSUP for a "user." name). Throws XAttr::Error: noFileURL for a
// URL of another scheme, failedCreatingPath or failedCreatingName for a path or name holding a
// NUL character, failedWithErrno for any other failure (a missing item among them).
bool hasXAttr(const platform::foundation::Url& url, std::string_view name);
bool hasXAttr(const std::filesystem::path& path, std::string_view name);

// Removes the attribute; throws as hasXAttr, and failedWithErrno for any failure of the
// removal, a missing attribute (ENODATA, 61) included.
void removeXAttr(const platform::foundation::Url& url, std::string_view name);
void removeXAttr(const std::filesystem::path& path, std::string_view name);

}  // namespace URLExtensions
