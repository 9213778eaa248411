/*
 * Converts installed copies to and from JSON and keeps them in the store behind extensions.json.
 * load() checks the entries one by one, returns the good ones and collects the others in
 * unreadable_, which save() writes back beside the new list. That makes the order matter: load()
 * has to run before the first save(), because a save with an empty unreadable_ erases the entries
 * kept in the file.
 */
#include "platform/systemextensions/daemon/ExtensionDatabase.h"

#include "platform/systemextensions/Protocol.h"

namespace platform::systemextensions::daemon {

namespace json = boost::json;

namespace {

json::object toJson(const InstalledExtension& extension) {
  return {
      {"identifier", extension.identifier},
      {"version", extension.version},
      {"shortVersion", extension.shortVersion},
      {"enabled", extension.enabled},
      {"awaitingApproval", extension.awaitingApproval},
      {"uninstalling", extension.uninstalling},
      {"activatesAfterRestart", extension.activatesAfterRestart},
      {"copy", extension.copy},
      {"executable", extension.executable},
  };
}

// Throws instead of returning a half-checked entry; load() catches this for each entry.
InstalledExtension fromJson(const json::value& value) {
  if (!value.is_object()) throw protocol::MessageError("an entry is not an object");
  const auto& object = value.as_object();
  InstalledExtension extension;
  extension.identifier = protocol::readString(object, "identifier");
  extension.version = protocol::readString(object, "version");
  extension.shortVersion = protocol::readString(object, "shortVersion");
  extension.enabled = protocol::readBool(object, "enabled");
  extension.awaitingApproval = protocol::readBool(object, "awaitingApproval");
  extension.uninstalling = protocol::readBool(object, "uninstalling");
  extension.activatesAfterRestart = protocol::readBool(object, "activatesAfterRestart");
  extension.copy = protocol::readString(object, "copy");
  extension.executable = protocol::readString(object, "executable");
  // Both name places the daemon runs and removes: never a path.
  if (!ExtensionDatabase::isPlainName(extension.copy)) throw protocol::MessageError("\"copy\" is not a plain name");
  if (!ExtensionDatabase::isPlainName(extension.executable))
    throw protocol::MessageError("\"executable\" is not a plain name");
  return extension;
}

}  // namespace

ExtensionDatabase::ExtensionDatabase(std::filesystem::path stateFolder)
    : stateFolder_(std::move(stateFolder)), store_(stateFolder_ / "extensions.json") {}

// Bars separators and a leading dot, so a name cannot leave its folder: "net.filter-1.2" passes,
// "../x" fails at its first character and "a/b" at the slash. 255 bytes pass, 256 fail, and so do
// bytes outside ASCII.
bool ExtensionDatabase::isPlainName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.size() > 255) return false;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::vector<InstalledExtension> ExtensionDatabase::load(std::vector<std::string>& problems) {
  const json::object contents = store_.load();
  // Without this a second load() would keep the same entries twice.
  unreadable_.clear();
  if (const auto* kept = contents.if_contains("unreadableEntries"); kept && kept->is_array()) {
    unreadable_ = kept->as_array();
  }
  std::vector<InstalledExtension> extensions;
  const auto* list = contents.if_contains("extensions");
  // A missing list means nothing is installed and is no problem to report.
  if (!list) return extensions;
  if (!list->is_array()) {
    problems.push_back("\"extensions\" is not a list; kept under \"unreadableEntries\"");
    // The whole value becomes one kept element: "extensions": 5 ends up as [5].
    unreadable_.push_back(*list);
    return extensions;
  }
  for (const auto& entry : list->as_array()) {
    // Caught inside the loop, so one bad entry costs only itself: of three entries whose second
    // has the copy "../x", the first and third are returned.
    try {
      extensions.push_back(fromJson(entry));
    } catch (const std::exception& error) {
      std::string what = error.what();
      constexpr std::string_view kPrefix = "Malformed message: ";
      if (what.starts_with(kPrefix)) what.erase(0, kPrefix.size());
      problems.push_back("an entry cannot be read (" + what + "); kept under \"unreadableEntries\"");
      unreadable_.push_back(entry);
    }
  }
  return extensions;
}

void ExtensionDatabase::save(const std::vector<InstalledExtension>& extensions) {
  json::array list;
  for (const auto& extension : extensions) list.push_back(toJson(extension));
  store_.update([&](json::object& contents) {
    // Moving empties `list`, which is filled once per save; unreadable_ is copied below because
    // later saves need it again.
    contents["extensions"] = std::move(list);
    if (unreadable_.empty()) {
      contents.erase("unreadableEntries");
    } else {
      contents["unreadableEntries"] = unreadable_;
    }
  });
}

}  // namespace platform::systemextensions::daemon
