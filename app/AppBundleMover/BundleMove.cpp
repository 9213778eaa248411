/*
 * Finds a copy of the bundle in the applications folder, moves the running bundle into a folder,
 * and relaunches it from there. relaunchAfterMovingToApplicationsFolder() settles the folder and
 * hands on to relaunchMovedToFolder(), which picks the plain or the privileged move by whether the
 * folder is writable. Both moves start from the place before translocation, strip the quarantine
 * mark, clear the destination and return the new path. The relaunch starts only once that path is
 * returned, so a move that throws leaves the application running.
 */
#include "app/AppBundleMover/BundleMove.h"

#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/AppBundleMover/XAttr.h"
#include "app/Extensions/ApplicationFolders.h"
#include "app/Extensions/TranslocationExtensions.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PrivilegedRunner.h"

#include <cerrno>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;
using platform::foundation::Bundle;

namespace BundleExtensions {

// This is not the domain called "MoveError"; that one belongs to ApplicationMoveError below.
const std::string& MoveError::domain() {
  static const std::string name = "NSBundle";
  return name;
}

const std::vector<MoveError>& MoveError::allCases() {
  static const std::vector<MoveError> all{directoryNotEmpty{},
                                          failedCreatingAppleScript{},
                                          failedRetrievingApplicationsFolderURL{},
                                          failedRunningAppleScript{},
                                          failedRunningAppleScriptWithoutError{},
                                          notDeletingAnAppBundle{},
                                          urlProvidedIsNoDirectoryFileURL{},
                                          userCanceled{}};
  return all;
}

std::optional<std::string_view> MoveError::caseName() const {
  // Indexed by the variant, so names and Case must keep one order.
  static constexpr std::string_view names[] = {"directoryNotEmpty",
                                               "failedCreatingAppleScript",
                                               "failedRetrievingApplicationsFolderURL",
                                               "failedRunningAppleScript",
                                               "failedRunningAppleScriptWithoutError",
                                               "notDeletingAnAppBundle",
                                               "urlProvidedIsNoDirectoryFileURL",
                                               "userCanceled"};
  return names[case_.index()];
}

std::string MoveError::errorMessage() const {
  struct Message {
    std::string operator()(const directoryNotEmpty&) const { return "Directory is not empty."; }
    std::string operator()(const failedCreatingAppleScript&) const { return "Failed creating AppleScript."; }
    std::string operator()(const failedRetrievingApplicationsFolderURL&) const {
      return "Failed retrieving applications folder URL.";
    }
    std::string operator()(const failedRunningAppleScript& c) const {
      return "Failed running AppleScript. " + c.errorBriefMessage + ", " + c.errorMessage + " (" +
             std::to_string(c.errorNumber) + ")";
    }
    std::string operator()(const failedRunningAppleScriptWithoutError&) const {
      return "Failed running AppleScript without error.";
    }
    std::string operator()(const notDeletingAnAppBundle&) const { return "Not deleting an app bundle."; }
    std::string operator()(const urlProvidedIsNoDirectoryFileURL&) const {
      return "URL provided is no directory file URL.";
    }
    std::string operator()(const userCanceled&) const { return "User canceled permissions dialog."; }
  };
  return std::visit(Message{}, case_);
}

namespace {

std::mutex writableMutex;
std::function<bool(const fs::path&)>& writableOverride() {
  static std::function<bool(const fs::path&)> test;
  return test;
}

bool isWritable(const fs::path& folder) {
  std::function<bool(const fs::path&)> test;
  {
    // The function is copied under the lock and called after its release, so a test that itself
    // calls setWritableTestForTesting() does not deadlock.
    std::lock_guard lock(writableMutex);
    test = writableOverride();
  }
  return test ? test(folder) : platform::foundation::FileManager::isWritableFile(folder);
}

// The path without a trailing "/", "." or "..".
fs::path normalized(const fs::path& path) {
  fs::path result = path.lexically_normal();
  // A trailing slash leaves filename() empty, and callers build the destination from it:
  // "/a/x/../Foo.app/" becomes "/a/Foo.app/" and then "/a/Foo.app".
  if (result.filename().empty() && result.has_parent_path() && result != result.root_path())
    result = result.parent_path();
  return result;
}

// Where the bundle was before translocation.
fs::path sourceBundleURL(const Bundle& bundle) {
  return normalized(BundleExtensions::nonTranslocatedBundleURL(bundle));
}

// The source with its quarantine mark removed, as both moves start.
fs::path unquarantinedSource(const Bundle& bundle) {
  const fs::path source = sourceBundleURL(bundle);
  // Nothing puts the mark back if the move fails later.
  if (URLExtensions::hasXAttr(source, URLExtensions::XAttr::kQuarantineAttributeName))
    URLExtensions::removeXAttr(source, URLExtensions::XAttr::kQuarantineAttributeName);
  return source;
}

// The failure number for a dismissed permission dialog, which reaches
// isBenignAppBundleMoverError() as userCanceled.
constexpr std::int64_t kUserCanceledNumber = -128;

}  // namespace

bool locatedInApplicationsFolder(const Bundle& bundle) { return bundle.locatedInApplicationsFolder(); }

std::shared_ptr<const Bundle> appBundleInApplicationsFolder(const Bundle& bundle) {
  const auto applications = URLExtensions::applicationsDirectory();
  if (!applications) throw MoveError(MoveError::failedRetrievingApplicationsFolderURL{});
  // Matches by folder name alone: for "/Volumes/Disk/Foo.app" it looks at "Foo.app" in the
  // applications folder, whatever bundle that is.
  const fs::path candidate = *applications / normalized(bundle.bundleURL()).filename();
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be examined counts as no copy, as
  // does a plain file of that name.
  if (!fs::is_directory(candidate, ec)) return nullptr;
  return std::make_shared<const Bundle>(candidate);
}

fs::path moveToFolder(const Bundle& bundle, const fs::path& folder) {
  namespace FileManager = platform::foundation::FileManager;
  const fs::path source = unquarantinedSource(bundle);
  const fs::path destination = folder / source.filename();
  try {
    // The destination is cleared first because a rename cannot replace a folder that has contents.
    // The source must not be in `folder` already, or this would delete the source itself.
    FileManager::removeItem(destination);
  } catch (const fs::filesystem_error& error) {
    if (error.code() != std::errc::no_such_file_or_directory) throw;
  }
  FileManager::moveItem(source, destination);
  return destination;
}

fs::path moveToFolderAskingForPermission(const Bundle& bundle, const fs::path& folder) {
  const fs::path source = unquarantinedSource(bundle);
  std::error_code ec;
  if (!folder.is_absolute() || !fs::is_directory(folder, ec))
    throw MoveError(MoveError::urlProvidedIsNoDirectoryFileURL{});
  const fs::path destination = normalized(folder) / source.filename();
  // The script runs `rm -rf` on this path with raised rights, so the name test limits the removal
  // to something ending in ".app".
  if (!destination.filename().native().ends_with(".app")) throw MoveError(MoveError::notDeletingAnAppBundle{});

  const auto name = platform::appkit::RunningApplication::current().localizedName();
  const std::string prompt = name.value_or("This app") + " wants to be moved to the Applications folder.";

  using Runner = platform::foundation::PrivilegedRunner;
  Runner::Outcome outcome;
  try {
    // The paths are passed as arguments, not pasted into the script, so the shell does not
    // interpret spaces or quotes in them. The "sh" before them fills $0, which makes the
    // destination $1 and the source $2.
    outcome = Runner::current()->run({"/bin/sh", "-c", kMoveBundleScript, "sh", destination.native(), source.native()},
                                     prompt);
  } catch (const Runner::Unavailable&) {
    throw MoveError(MoveError::failedCreatingAppleScript{});
  }
  if (std::holds_alternative<Runner::Succeeded>(outcome)) return destination;
  const auto& failure = std::get<Runner::Failed>(outcome);
  if (!failure.error) throw MoveError(MoveError::failedRunningAppleScriptWithoutError{});
  // A failure without a number gets the 64-bit maximum, which cannot be mistaken for the cancel
  // number.
  const std::int64_t number = failure.error->number.value_or(std::numeric_limits<std::int64_t>::max());
  if (number == kUserCanceledNumber) throw MoveError(MoveError::userCanceled{});
  const std::string message = failure.error->message.value_or("");
  // This is the text kMoveBundleScript prints when its removal left something behind; the two must
  // change together.
  if (message.find("Directory not empty") != std::string::npos) throw MoveError(MoveError::directoryNotEmpty{});
  throw MoveError(MoveError::failedRunningAppleScript{number, message, failure.error->briefMessage.value_or("")});
}

void setWritableTestForTesting(std::function<bool(const fs::path&)> test) {
  std::lock_guard lock(writableMutex);
  writableOverride() = std::move(test);
}

}  // namespace BundleExtensions

const std::string& ApplicationMoveError::domain() {
  static const std::string name = "MoveError";
  return name;
}

void relaunchAfterMovingToApplicationsFolder(platform::appkit::Application& app) {
  const auto applications = URLExtensions::applicationsDirectory();
  if (!applications) throw ApplicationMoveError();
  // The applications folder may not exist yet here; made with this process's rights when it
  // can be.
  std::error_code ec;
  // A failure here is dropped: with the folder still missing, the system's access test fails and
  // the privileged move throws urlProvidedIsNoDirectoryFileURL without a prompt.
  fs::create_directories(*applications, ec);
  relaunchMovedToFolder(app, *applications);
}

void relaunchMovedToFolder(platform::appkit::Application& app, const fs::path& folder) {
  const auto bundle = Bundle::main();
  // The relaunch must use the returned path, because `bundle` was read before the move and still
  // names the old place.
  const fs::path moved = BundleExtensions::isWritable(folder)
                             ? BundleExtensions::moveToFolder(*bundle, folder)
                             : BundleExtensions::moveToFolderAskingForPermission(*bundle, folder);
  terminateAndLaunchApp(app, moved);
}
