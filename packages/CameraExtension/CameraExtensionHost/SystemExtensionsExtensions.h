#pragma once

// Additions to the system-extension types that the request manager, the helpers and the device
// manager share: texts for errors that arrive without any, the one copy that matters among
// several, the version test against the copy inside the application bundle, a printable version
// line, and the System Settings address where the user approves the extension.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Url.h"
#include "platform/systemextensions/SystemExtensions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CameraExtensionHost {

// The error itself when its user info holds at least one entry; otherwise an error of the same
// domain and code whose user info holds the code's description and, for some codes, a recovery
// suggestion ("Unknown error occurred." for 1 and every code outside 2 to 13).
platform::systemextensions::OSSystemExtensionError withRepairedUserInfo(
    const platform::systemextensions::OSSystemExtensionError& error);
// The same for an error held by an exception pointer: other errors come back unchanged.
std::exception_ptr withRepairedUserInfo(std::exception_ptr error);

// "<bundle identifier> v<short version> (<version>)".
std::string versionDescription(const platform::systemextensions::OSSystemExtensionProperties& properties);

// True when the copy is older than the one embedded in the main bundle (or that one cannot be
// read): the embedded "CFBundleVersion" orders after the copy's under numeric ordering.
bool isOlderThanSystemExtensionBundle(const platform::systemextensions::OSSystemExtensionProperties& properties,
                                      std::string_view identifier);
// The same against the copy embedded in `bundle`.
bool isOlderThanSystemExtensionBundle(const platform::systemextensions::OSSystemExtensionProperties& properties,
                                      std::string_view identifier, const platform::foundation::Bundle& bundle);

// The entry that stands for the extension: the first enabled one, else the first awaiting
// approval, else the first neither enabled nor awaiting nor uninstalling, else the first
// uninstalling; none for an empty list.
std::optional<platform::systemextensions::OSSystemExtensionProperties> mostRelevant(
    const std::vector<platform::systemextensions::OSSystemExtensionProperties>& properties);

// Compares two texts as the platform's numeric string comparison without locale does: runs of
// digits by their value, everything else byte by byte. Negative, zero or positive.
int compareNumerically(std::string_view a, std::string_view b);

namespace Constants {

// Where the user approves the extension: on 15.0 and later the extensions list of Login Items
// & Extensions, before that the General tab of Security & Privacy. Computed once, on first use.
const platform::foundation::Url& systemPreferencesApprovalURL();
// The address for a given system version.
platform::foundation::Url systemPreferencesApprovalURL(const platform::foundation::OperatingSystemVersion& version);

}  // namespace Constants

namespace detail {
// <bundle>/Contents/Library/SystemExtensions.
std::filesystem::path systemExtensionsURL(const platform::foundation::Bundle& bundle);
}  // namespace detail

}  // namespace CameraExtensionHost
