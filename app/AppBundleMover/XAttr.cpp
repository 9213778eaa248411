/*
 * Checks whether a file system item has a given extended attribute, and removes it, by path or by
 * file URL. The URL forms reduce to the path forms through filePath, and the path forms pass path
 * and name through cNames before the system call, so malformed input surfaces as its own error
 * case and not as an errno. Failures of the calls leave through throwErrno with the number and its
 * text; hasXAttr first sorts out the two errnos that can mean "no attribute".
 */
#include "app/AppBundleMover/XAttr.h"

#include "app/Logger/Logger.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace URLExtensions {
namespace XAttr {

const std::vector<Error>& Error::allCases() {
  static const std::vector<Error> all{noFileURL{}, failedCreatingPath{}, failedCreatingName{}, failedWithErrno{}};
  return all;
}

std::optional<std::string_view> Error::caseName() const {
  // Indexed by the variant's place, so the order must follow the alternatives of Case: a
  // failedWithErrno has index 3 and takes the last name.
  static constexpr std::string_view names[] = {"noFileURL", "failedCreatingPath", "failedCreatingName",
                                               "failedWithErrno"};
  return names[case_.index()];
}

std::string Error::errorMessage() const {
  struct Message {
    std::string operator()(const noFileURL& c) const { return "Not a file URL: " + c.url; }
    std::string operator()(const failedCreatingPath&) const { return "Failed to create a path value."; }
    std::string operator()(const failedCreatingName&) const { return "Failed to create a name value."; }
    std::string operator()(const failedWithErrno& c) const {
      return "Failed with: " + c.message + " (" + std::to_string(c.code) + ")";
    }
  };
  return std::visit(Message{}, case_);
}

}  // namespace XAttr

namespace {

using XAttr::Error;

// The path and the name as C strings; a NUL inside either cannot be one.
struct CNames {
  std::string path;
  std::string name;
};

CNames cNames(const std::filesystem::path& path, std::string_view name) {
  CNames names{path.native(), std::string(name)};
  // The path is tested before the name, so when both are unusable the caller gets
  // failedCreatingPath. Passed on unchecked, a text with an inner NUL would be cut there by the C
  // call and address another item.
  if (names.path.empty() || names.path.find('\0') != std::string::npos) throw Error(Error::failedCreatingPath{});
  if (names.name.empty() || names.name.find('\0') != std::string::npos) throw Error(Error::failedCreatingName{});
  return names;
}

// The system's English description of the error number (thread-safe, unlike strerror).
std::string describeErrno(int error) {
  const char* text = ::strerrordesc_np(error);
  return text ? text : "Unknown error " + std::to_string(error);
}

[[noreturn]] void throwErrno(int error) {
  throw Error(Error::failedWithErrno{static_cast<std::int32_t>(error), describeErrno(error)});
}

std::filesystem::path filePath(const platform::foundation::Url& url) {
  const auto scheme = url.scheme();
  if (!scheme || *scheme != "file") throw Error(Error::noFileURL{url.string()});
  return url.path();
}

}  // namespace

bool hasXAttr(const std::filesystem::path& path, std::string_view name) {
  const CNames names = cNames(path, name);
  // With a null buffer of size 0 the call reports only the value's length; an attribute with an
  // empty value gives 0 and still counts as present.
  if (::lgetxattr(names.path.c_str(), names.name.c_str(), nullptr, 0) >= 0) return true;
  // Kept at once, since the logging below may change errno.
  const int error = errno;
  if (error == ENODATA) return false;
  // A file system without user attributes; Linux answers the same for a name outside the known
  // namespaces, which stays an error.
  if (error == ENOTSUP && names.name.starts_with("user.")) {
    Logger().logMessage("The file system of " + names.path + " keeps no user attributes; it has no " + names.name + ".",
                        LogLevel::info);
    return false;
  }
  throwErrno(error);
}

bool hasXAttr(const platform::foundation::Url& url, std::string_view name) { return hasXAttr(filePath(url), name); }

void removeXAttr(const std::filesystem::path& path, std::string_view name) {
  const CNames names = cNames(path, name);
  if (::lremovexattr(names.path.c_str(), names.name.c_str()) != 0) throwErrno(errno);
}

void removeXAttr(const platform::foundation::Url& url, std::string_view name) { removeXAttr(filePath(url), name); }

}  // namespace URLExtensions
