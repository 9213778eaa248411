/*
 * Helpers around the system-extension types: they supply texts for errors that arrive without user
 * info, pick the entry that counts from a property list, and tell whether the copy embedded in an
 * application bundle is newer than a known one. That last check reads the embedded bundle's
 * version from disk and hands it to a numeric string comparison. A settings link chosen by system
 * version completes the set; its cached form is the only state kept here.
 */
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionsExtensions.h"

#include <any>
#include <system_error>

namespace CameraExtensionHost {

namespace se = platform::systemextensions;

namespace {

// Both members point to string literals, so the struct can be returned by value with no ownership
// to manage.
struct ErrorTexts {
  const char* description;
  const char* recoverySuggestion;  // null: none
};

constexpr const char* kDownloadMayBeCorrupt = "The application download may be corrupt. Try downloading it again.";

// Codes outside 2 to 13 get the generic text without a suggestion.
ErrorTexts textsForCode(int code) {
  switch (code) {
    case 2:
      return {"System Extension is missing an entitlement.", kDownloadMayBeCorrupt};
    case 3:
      return {"App containing System Extension to be activated must be in /Applications folder.",
              "Move the app bundle containing the System Extension to your /Applications folder and try again."};
    case 4:
      return {"Extension not found in App bundle.", nullptr};
    case 5:
      return {"Extension is missing an identifier.", nullptr};
    case 6:
      return {"Duplicate extension identifier.", nullptr};
    case 7:
      return {"Unknown extension category.", nullptr};
    case 8:
      return {"Invalid code signature or missing entitlements", kDownloadMayBeCorrupt};
    case 9:
      return {"Extension validation failed.", kDownloadMayBeCorrupt};
    case 10:
      return {"Installing System Extensions is not permitted by your security policy.",
              "Contact your system administrator."};
    case 11:
      return {"Extension cancelled by host.", nullptr};
    case 12:
      return {
          "System Extension request failed because the system already has a pending request for the same "
          "identifier.",
          nullptr};
    case 13:
      return {"the system was unable to obtain the proper authorization.", nullptr};
    default:
      return {"Unknown error occurred.", nullptr};
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// User info with at least one entry is left alone, even if it has no description. Otherwise a new
// error with the same code is built, so callers can still tell errors apart by code.
se::OSSystemExtensionError withRepairedUserInfo(const se::OSSystemExtensionError& error) {
  if (!error.userInfo().empty()) return error;
  const ErrorTexts texts = textsForCode(error.code());
  platform::foundation::UserInfo userInfo;
  userInfo.emplace(std::string(se::NSLocalizedDescriptionKey), std::string(texts.description));
  // The key is left out when there is no suggestion; building a std::string from the null pointer
  // would be undefined behavior.
  if (texts.recoverySuggestion) {
    userInfo.emplace(std::string(se::NSLocalizedRecoverySuggestionErrorKey), std::string(texts.recoverySuggestion));
  }
  return se::OSSystemExtensionError(error.code(), std::move(userInfo));
}

// An exception_ptr reveals its type only by being rethrown. A null pointer skips the throw and
// comes back null, and an exception of another type is swallowed here and returned through the
// original pointer.
std::exception_ptr withRepairedUserInfo(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const se::OSSystemExtensionError& systemError) {
    return std::make_exception_ptr(withRepairedUserInfo(systemError));
  } catch (...) {
  }
  return error;
}

// Short version "1.2" and bundle version "45" of an extension "cam" give "cam v1.2 (45)".
std::string versionDescription(const se::OSSystemExtensionProperties& properties) {
  return properties.bundleIdentifier + " v" + properties.bundleShortVersion + " (" + properties.bundleVersion + ")";
}

namespace detail {

std::filesystem::path systemExtensionsURL(const platform::foundation::Bundle& bundle) {
  return bundle.bundleURL() / "Contents" / "Library" / "SystemExtensions";
}

}  // namespace detail

// True when the embedded copy has the higher CFBundleVersion, and also when that version cannot be
// read because the folder, the info dictionary or the key is missing. Equal versions give false.
bool isOlderThanSystemExtensionBundle(const se::OSSystemExtensionProperties& properties, std::string_view identifier,
                                      const platform::foundation::Bundle& bundle) {
  const auto folder = detail::systemExtensionsURL(bundle) / (std::string(identifier) + ".systemextension");
  // With an error_code, is_directory() reports a failed lookup as false instead of throwing, so it
  // is handled like a missing folder.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return true;
  const platform::foundation::Bundle embedded(folder);
  if (!embedded.infoDictionary()) return true;
  const auto version = embedded.stringForInfoDictionaryKey("CFBundleVersion");
  if (!version) return true;
  // An embedded "1.10" against a known "1.9" compares 10 with 9 and gives true; plain text order
  // would say the opposite.
  return compareNumerically(*version, properties.bundleVersion) > 0;
}

bool isOlderThanSystemExtensionBundle(const se::OSSystemExtensionProperties& properties, std::string_view identifier) {
  return isOlderThanSystemExtensionBundle(properties, identifier, *platform::foundation::Bundle::main());
}

// One pass per rank, so rank beats list position: an uninstalling entry followed by an enabled one
// yields the enabled one. Within a rank the first entry wins. Every entry matches some pass, so
// the result is empty only for an empty list.
std::optional<se::OSSystemExtensionProperties> mostRelevant(const std::vector<se::OSSystemExtensionProperties>& list) {
  for (const auto& entry : list) {
    if (entry.isEnabled) return entry;
  }
  for (const auto& entry : list) {
    if (entry.isAwaitingUserApproval) return entry;
  }
  for (const auto& entry : list) {
    if (!entry.isEnabled && !entry.isAwaitingUserApproval && !entry.isUninstalling) return entry;
  }
  for (const auto& entry : list) {
    if (entry.isUninstalling) return entry;
  }
  return std::nullopt;
}

// Returns -1, 0 or 1, comparing runs of digits by value and other characters by byte. Zero does
// not mean identical text: "1.01" and "1.1" compare equal.
int compareNumerically(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      // Leading zeros are skipped but the last digit stays, so "007" becomes "7" and "000" becomes
      // "0", never an empty run.
      std::size_t startA = i;
      std::size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const auto runA = a.substr(startA, endA - startA);
      const auto runB = b.substr(startB, endB - startB);
      // Without leading zeros the longer run is the larger number, and runs of equal length sort
      // as text. Nothing is converted to an integer, so long runs cannot overflow.
      if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
      if (const int order = runA.compare(runB); order != 0) return order < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    // The casts make bytes above 127 sort after ASCII whether or not char is signed.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One string ran out with no difference found, so the one with text left is greater: "1.2.0"
  // comes after "1.2".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

namespace Constants {

// Version 15.0.0 itself already gets the first link; 14.6.1 gets the second.
platform::foundation::Url systemPreferencesApprovalURL(const platform::foundation::OperatingSystemVersion& version) {
  const char* text = version >= platform::foundation::OperatingSystemVersion{15, 0, 0}
                         ? "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems"
                         : "x-apple.systempreferences:com.apple.preference.security?General";
  return *platform::foundation::Url::parse(text);
}

// Built on the first call and kept for the rest of the run; initialization of a local static is
// thread-safe.
const platform::foundation::Url& systemPreferencesApprovalURL() {
  static const platform::foundation::Url url =
      systemPreferencesApprovalURL(platform::foundation::ProcessInfo::operatingSystemVersion());
  return url;
}

}  // namespace Constants

}  // namespace CameraExtensionHost
