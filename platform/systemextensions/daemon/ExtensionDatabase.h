#pragma once

#include "platform/foundation/DefaultsStore.h"

#include <boost/json/array.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace platform::systemextensions::daemon {

// One installed copy of an extension, as the daemon keeps it.
struct InstalledExtension {
  std::string identifier;
  // "CFBundleVersion" and "CFBundleShortVersionString" of the copy.
  std::string version;
  std::string shortVersion;
  bool enabled = false;
  bool awaitingApproval = false;
  // Removed at the next restart.
  bool uninstalling = false;
  // Enabled at the next restart.
  bool activatesAfterRestart = false;
  // The copy's folder name under extensions/ and its executable's name inside it.
  std::string copy;
  std::string executable;

  friend bool operator==(const InstalledExtension&, const InstalledExtension&) = default;
};

// The database of installed copies: <state folder>/extensions.json, {"extensions": [...]},
// replaced atomically at every change, and the copies themselves in <state folder>/extensions/.
// An entry that cannot be read is reported and kept, unchanged, under "unreadableEntries"; a file
// that cannot be read at all is kept beside as "extensions.json.unreadable".
class ExtensionDatabase {
 public:
  explicit ExtensionDatabase(std::filesystem::path stateFolder);

  const std::filesystem::path& stateFolder() const { return stateFolder_; }
  std::filesystem::path file() const { return stateFolder_ / "extensions.json"; }
  std::filesystem::path copiesFolder() const { return stateFolder_ / "extensions"; }
  std::filesystem::path copyFolder(const InstalledExtension& extension) const {
    return copiesFolder() / extension.copy;
  }

  // The entries that can be read; each problem with the others is added to `problems`.
  std::vector<InstalledExtension> load(std::vector<std::string>& problems);
  // Replaces the entries (the unreadable ones stay). Throws when the file cannot be written.
  void save(const std::vector<InstalledExtension>& extensions);

  // True for a name that may stand for a copy folder or an executable: letters, digits, '.',
  // '-' and '_', not beginning with '.'.
  static bool isPlainName(const std::string& name);

 private:
  std::filesystem::path stateFolder_;
  foundation::FileDefaultsStore store_;
  boost::json::array unreadable_;
};

}  // namespace platform::systemextensions::daemon
