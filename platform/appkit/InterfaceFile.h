#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/appkit/Menu.h"

namespace platform::appkit {

// The owner of a loaded interface file ("File's Owner"): it receives the file's outlets and is
// the target of items whose target is "owner".
class InterfaceOwner {
 public:
  virtual ~InterfaceOwner() = default;
  // Stores the outlet; false when the owner has no outlet of that name.
  virtual bool connectOutlet(std::string_view name, std::shared_ptr<MenuItem> item) = 0;
  // Called once the whole file has been loaded and connected.
  virtual void awakeFromNib() {}
};

// A malformed or unreadable interface file; what() names the file and the place.
class InterfaceFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Interface files hold a menu definition of our own, a JSON document (name.json among the
// bundle's resources) that stands for a compiled interface file:
//
//   {"menu": {"title": "Main Menu", "items": [
//      {"title": "Velto", "submenu": {"title": "Velto", "items": [
//         {"title": "Quit Velto", "action": "menuQuit:", "keyEquivalent": "q"}]}},
//      {"title": "Tests", "outlet": "testsMenuItem", "submenu": {...}},
//      {"separator": true}]}}
//
// An item has a "title" (text, required unless it is a separator) and optionally "action" (a
// selector), "target" ("owner" for the file's owner; none sends the action along the responder
// chain), "keyEquivalent" (text), "modifiers" (a list of "command", "shift", "option",
// "control"; ["command"] when absent), "tag" (integer), "state" ("on", "off", "mixed"),
// "hidden" (boolean), "enabled" (boolean), "outlet" (the owner's outlet that receives the item)
// and "submenu" (a menu: "title" and "items"). Unknown keys are refused, so a misspelt key is
// an error rather than an item that silently does nothing.
namespace InterfaceFile {

// Reads the definition, connects its outlets and targets to the owner, makes its menu the
// application's main menu and calls the owner's awakeFromNib(). Throws InterfaceFileError
// (the main menu is left as it was then).
std::shared_ptr<Menu> load(const std::filesystem::path& file, std::shared_ptr<InterfaceOwner> owner);

// The same from a document's text; `name` stands in the error messages.
std::shared_ptr<Menu> loadFromText(std::string_view text, std::string_view name, std::shared_ptr<InterfaceOwner> owner);

// The form of the platform's nib loading: loads "<name>.json" from `resourceFolder` and
// answers whether it worked; a failure is written to standard error.
bool loadNibNamed(std::string_view name, const std::filesystem::path& resourceFolder,
                  std::shared_ptr<InterfaceOwner> owner);

}  // namespace InterfaceFile

}  // namespace platform::appkit
