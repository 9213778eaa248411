#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// A bundle folder: "Name.app/Contents/Info.json" for the information dictionary,
// "Contents/Resources/" for resources and "Contents/MacOS/" for the executable. A folder without
// "Contents/" is a flat bundle holding Info.json and its resources itself.
class Bundle {
 public:
  // Reads the information dictionary once. A missing Info.json leaves the bundle without one;
  // one that is not a JSON object is logged with the reason and also leaves none.
  explicit Bundle(std::filesystem::path bundleFolder);

  // The bundle of the running executable: the folder above "Contents/MacOS/" when the
  // executable lies there, else the executable's own folder. Entry points and tests may
  // replace it with setMain; setMain(nullptr) goes back to the executable's bundle.
  static std::shared_ptr<const Bundle> main();
  static void setMain(std::shared_ptr<const Bundle> bundle);

  const std::filesystem::path& bundleURL() const { return folder_; }
  std::filesystem::path resourceURL() const;
  // Contents/MacOS/ followed by "CFBundleExecutable"; none without that entry.
  std::optional<std::filesystem::path> executableURL() const;

  const std::optional<boost::json::object>& infoDictionary() const { return info_; }
  const boost::json::value* objectForInfoDictionaryKey(std::string_view key) const;
  // The entry as text; none when it is missing or not a string.
  std::optional<std::string> stringForInfoDictionaryKey(std::string_view key) const;
  // "CFBundleIdentifier".
  std::optional<std::string> bundleIdentifier() const;

  // Whether the applications folder (Places::applicationsDirectory) contains the bundle folder,
  // on resolved paths; the applications folder itself is not in it. Throws
  // std::filesystem::filesystem_error when a path cannot be resolved or there is no
  // applications folder.
  bool locatedInApplicationsFolder() const;

  // The existing resource "name.type" ("name" alone for an empty type) in the resource
  // folder or a sub-folder of it; none when there is no such file. A name or type with "/" or
  // a sub-folder with ".." never leaves the resource folder: it finds nothing.
  std::optional<std::filesystem::path> urlForResource(std::string_view name, std::string_view type = {},
                                                      std::string_view subdirectory = {}) const;

  // The text of the key in the strings table `table` ("Localizable" when empty): the resource
  // "<table>.strings", a JSON object of keys and texts. Without the table or the key: `value`
  // when it is not empty, else the key.
  std::string localizedString(std::string_view key, std::string_view value = {}, std::string_view table = {}) const;

 private:
  std::filesystem::path contentsFolder() const;

  std::filesystem::path folder_;
  bool hasContents_ = false;
  std::optional<boost::json::object> info_;
};

// The key's text in the main bundle's default strings table, the key itself when it has none;
// the comment is for translators.
std::string localizedString(std::string_view key, std::string_view comment = {});

}  // namespace platform::foundation
