#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <functional>
#include <vector>

#include "platform/appkit/Menu.h"

namespace platform::appkit {

class LayoutConstraint;
class View;
class Window;

// The owner of a loaded interface file ("File's Owner"): it receives the file's outlets and is
// the target of items and buttons whose target is "owner" (and the delegate of views whose
// delegate is "owner").
class InterfaceOwner {
 public:
  virtual ~InterfaceOwner() = default;
  // Stores a menu item outlet; false when the owner has no such outlet.
  virtual bool connectOutlet(std::string_view name, std::shared_ptr<MenuItem> item) {
    (void)name;
    (void)item;
    return false;
  }
  // Stores a view outlet; false when the owner has no such outlet or it takes no view of that
  // kind.
  virtual bool connectViewOutlet(std::string_view name, std::shared_ptr<View> view) {
    (void)name;
    (void)view;
    return false;
  }
  // Stores a layout-constraint outlet; false when the owner has no such outlet.
  virtual bool connectConstraintOutlet(std::string_view name, std::shared_ptr<LayoutConstraint> constraint) {
    (void)name;
    (void)constraint;
    return false;
  }
  // Stores a window outlet; false when the owner has no such outlet.
  virtual bool connectWindowOutlet(std::string_view name, std::shared_ptr<Window> window) {
    (void)name;
    (void)window;
    return false;
  }
  // Called once the whole file has been loaded and connected.
  virtual void awakeFromNib() {}
};

// A malformed or unreadable interface file; what() names the file and the place.
class InterfaceFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Interface files are JSON documents of our own (name.json among the bundle's resources) that
// stand for compiled interface files. A menu file holds a menu definition:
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
//
// A view file holds the owner's view and, optionally, more top-level views:
//
//   {"view": {"class": "NSView", "frame": [0, 0, 480, 360], "subviews": [
//      {"class": "NSButton", "frame": [380, 320, 80, 28], "title": "Share", "action": "create:",
//       "target": "owner", "enabled": false, "outlet": "createButton"}]},
//    "objects": [{"class": "NSView", "outlet": "errorView", "frame": [0, 0, 480, 300]}]}
//
// A window file holds the owner's window in place of its view (its "window" outlet):
//
//   {"window": {"title": "About Velto", "frame": [0, 0, 480, 270], "style": ["titled", "closable"],
//     "subviews": [{"class": "NSTextField", "label": true, "outlet": "versionLabel"}]}}
//
// "style" lists "titled", "closable", "miniaturizable", "resizable", "utility" (all four of the
// first when absent); "subviews" go into the content view. The window is made hidden (and closed
// for good when the file cannot be connected).
//
// Every view has a "class" and optionally "frame" ([x, y, width, height], in its superview),
// "hidden", "outlet" (the owner's outlet that receives it), "subviews" and "constraints": a
// list of {"attribute": "width" or "height", "constant": n, "active": true or false (true when
// absent), "outlet": the owner's outlet that receives it (optional)}, each the view's own size
// equal to the constant. By class:
// - "NSView": nothing more;
// - "NSImageView": "image" (an image of the bundle's assets, Image::named; none when missing),
//   "symbol" (a system symbol's name);
// - "NSStackView": "orientation" ("horizontal" or "vertical"), "spacing";
// - "NSButton": "title", "action", "target" ("owner"), "enabled", "keyEquivalent", "transparent";
// - "NSTextField": "text", "label" (true: a label, neither editable nor bordered), "editable",
//   "bold", "fontSize";
// - "NSTextView": "text", "editable";
// - "NSProgressIndicator": "style" ("bar" or "spinning");
// - "NSBox": "title";
// - "NSCollectionView": "delegate" ("owner"), "itemSize" ([width, height]), "headerHeight",
//   "spacing", "selectable", "allowsMultipleSelection", "allowsEmptySelection";
// - a class registered with registerViewClass: nothing more.
// The top view goes to the owner's "view" outlet. Unknown keys and classes are refused.
namespace InterfaceFile {

// Makes views of a class of the program's own for view files.
using ViewFactory = std::function<std::shared_ptr<View>()>;
void registerViewClass(std::string className, ViewFactory factory);

// What a view file made: the top view (or the window) and the other top-level views.
struct LoadedViews {
  std::shared_ptr<View> view;
  std::shared_ptr<Window> window;
  std::vector<std::shared_ptr<View>> objects;
};

// Reads a view file, connects its outlets, targets and delegates to the owner and calls the
// owner's awakeFromNib(). Throws InterfaceFileError (naming the file and the place).
LoadedViews loadViews(const std::filesystem::path& file, std::shared_ptr<InterfaceOwner> owner);
LoadedViews loadViewsFromText(std::string_view text, std::string_view name, std::shared_ptr<InterfaceOwner> owner);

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
