#pragma once

#include "packages/Common/BaseError.h"
#include "platform/appkit/Application.h"
#include "platform/foundation/Bundle.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Moving the application's bundle into the applications folder (the setting
// VELTO_APPLICATIONS_DIR, default ~/Applications) and relaunching it from there. Blocking; main
// thread in this system.
namespace BundleExtensions {

// Domain "NSBundle"; the code is the case's place (0 to 7).
class MoveError : public Common::BaseErrorWithAssociatedValues<MoveError> {
 public:
  struct directoryNotEmpty {};
  struct failedCreatingAppleScript {};
  struct failedRetrievingApplicationsFolderURL {};
  struct failedRunningAppleScript {
    std::int64_t errorNumber = 0;
    std::string errorMessage;
    std::string errorBriefMessage;
  };
  struct failedRunningAppleScriptWithoutError {};
  struct notDeletingAnAppBundle {};
  struct urlProvidedIsNoDirectoryFileURL {};
  struct userCanceled {};
  using Case = std::variant<directoryNotEmpty, failedCreatingAppleScript, failedRetrievingApplicationsFolderURL,
                            failedRunningAppleScript, failedRunningAppleScriptWithoutError, notDeletingAnAppBundle,
                            urlProvidedIsNoDirectoryFileURL, userCanceled>;

  template <class C>
  requires std::is_constructible_v<Case, C> MoveError(C c) : case_(std::move(c)) {}

  static const std::string& domain();
  static const std::vector<MoveError>& allCases();
  std::optional<std::string_view> caseName() const override;
  std::string errorMessage() const override;
  const Case& errorCase() const { return case_; }

 private:
  Case case_;
};

// Whether the applications folder contains the bundle (resolved paths; the folder itself is not
// in it). Throws the file system's error.
bool locatedInApplicationsFolder(const platform::foundation::Bundle& bundle);

// The bundle of the same folder name in the applications folder; null when there is no folder
// of that name. Throws failedRetrievingApplicationsFolderURL without an applications folder.
std::shared_ptr<const platform::foundation::Bundle> appBundleInApplicationsFolder(
    const platform::foundation::Bundle& bundle);

// Moves the bundle (from its place before translocation) into the folder with this process's
// rights: removes its quarantine mark, removes what stands at the destination (nothing there
// is fine), renames it there. Returns the moved bundle's path. Throws what finding the place
// before translocation throws, URLExtensions::XAttr::Error or the file system's error; a
// destination that could not be removed stops before the move.
std::filesystem::path moveToFolder(const platform::foundation::Bundle& bundle, const std::filesystem::path& folder);

// The same through the privileged runner, after removing the quarantine mark with this
// process's rights: kMoveBundleScript with the destination and the source as arguments, the
// prompt "<name> wants to be moved to the Applications folder." ("This app" without a name).
// Throws urlProvidedIsNoDirectoryFileURL for a folder that is no absolute path of a folder,
// notDeletingAnAppBundle for a bundle folder whose name does not end in ".app", both before
// any prompt; failedCreatingAppleScript when nothing runs privileged programs here;
// userCanceled, directoryNotEmpty, failedRunningAppleScript or
// failedRunningAppleScriptWithoutError for a failed run.
std::filesystem::path moveToFolderAskingForPermission(const platform::foundation::Bundle& bundle,
                                                      const std::filesystem::path& folder);

// The privileged move's fixed text, run by `sh -c` with $1 the destination and $2 the source:
// removes the destination (its failure silent), refuses with "Directory not empty" when
// anything is left there (rather than moving the bundle into it), then moves.
inline constexpr const char* kMoveBundleScript =
    "rm -rf -- \"$1\" 2>/dev/null\n"
    "if [ -e \"$1\" ] || [ -h \"$1\" ]; then printf '%s\\n' 'Directory not empty' >&2; exit 1; fi\n"
    "mv -f -- \"$2\" \"$1\"";

// For tests: the writability test that chooses between the plain and the privileged move
// (the system's access test unless replaced; null restores it).
void setWritableTestForTesting(std::function<bool(const std::filesystem::path&)> test);

}  // namespace BundleExtensions

// Domain "MoveError"; one case, code 0.
class ApplicationMoveError : public Common::BaseErrorOf<ApplicationMoveError> {
 public:
  enum class Case { failedRetrievingApplicationsFolderURL = 0 };
  explicit ApplicationMoveError(Case c = Case::failedRetrievingApplicationsFolderURL) : case_(c) {}
  static const std::string& domain();
  int errorCode() const override { return static_cast<int>(case_); }
  std::string errorMessage() const override { return "Failed retrieving Applications folder URL."; }

 private:
  Case case_;
};

// Moves the main bundle into the applications folder (created when missing) and relaunches it
// from there. Throws ApplicationMoveError without an applications folder, and what the move and
// the relaunch throw. Main thread only.
void relaunchAfterMovingToApplicationsFolder(platform::appkit::Application& app);

// Moves the main bundle into the folder, with the plain move when this process may write there
// and the privileged one otherwise (a failed plain move does not fall back), then relaunches
// the moved bundle. Main thread only.
void relaunchMovedToFolder(platform::appkit::Application& app, const std::filesystem::path& folder);
